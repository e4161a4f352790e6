-- The live tests' MariaDB databases, made by the superuser; the login gis
-- reads them (SELECT only, plus INSERT and DELETE on gis.scratch).
--
-- Database gis: one table of each kind a reader meets. Every geometry with
-- a reference system 4326 lies in lon -100..-80, lat 30..45, x = longitude.
-- A declared reference system is the column's REF_SYSTEM_ID; without one
-- the rows' own SRID is all there is.
--   roads        100 three-vertex LINESTRINGs 4326, id 1..100
--   sites        20 POINTs 4326, id 1..20
--   parcels      1,000,000 POLYGON squares 4326, NOT NULL, spatial index
--                (the first @parcel_count of them: 10,000 on a small server)
--   five_k       5,000 POINTs 4326, id 1..5000 in id order
--   mixed        GEOMETRY 4326: 6 points (id 1 2 4 5 7 8), 4 polygons (3 6 9 10)
--   nosrid       GEOMETRY, 5 points of SRID 0
--   ny           GEOMETRY without a declared system, 6 points of SRID 2263
--   ny_declared  POINT declared 2263, 4 rows
--   keyless      10 POINTs 4326 and no key at all
--   two          POLYGON geom and POINT centre (both 4326), 10 rows
--   empty_lines  LINESTRING 4326, no rows
--   attrs        one column of each attribute type: ordinary, extreme, NULL rows
--   we`ird       a table and a column whose names hold a backtick, 3 rows
--   scratch      no geometry, no rows: where LOAD DATA LOCAL would write
-- Database other: sites, 7 POINTs 4326 (seen only when no database is named).
CREATE DATABASE gis CHARACTER SET utf8mb4;
CREATE DATABASE other CHARACTER SET utf8mb4;
USE gis;

CREATE TABLE roads (
    id INT AUTO_INCREMENT PRIMARY KEY,
    name VARCHAR(40),
    geom LINESTRING REF_SYSTEM_ID=4326
);
INSERT INTO roads (id, name, geom)
SELECT seq, CONCAT('road ', seq),
       ST_LineFromText(CONCAT('LINESTRING(', -99 + seq * 0.1, ' ', 31 + seq * 0.1, ',',
                              -98.5 + seq * 0.1, ' ', 31.2 + seq * 0.1, ',',
                              -98 + seq * 0.1, ' ', 31 + seq * 0.1, ')'), 4326)
FROM seq_1_to_100 ORDER BY seq;

CREATE TABLE sites (
    id INT PRIMARY KEY,
    name VARCHAR(40),
    geom POINT REF_SYSTEM_ID=4326
);
INSERT INTO sites
SELECT seq, CONCAT('site ', seq), ST_PointFromText(CONCAT('POINT(', -90 + seq * 0.1, ' ', 35 + seq * 0.05, ')'), 4326)
FROM seq_1_to_20;

-- 1,000,000 squares on a 1000 x 1000 grid: column c (0..999) spans lon
-- -100 + 0.02 c .. -100 + 0.02 (c + 1), row r (0..999) lat 30 + 0.015 r ..
-- 30 + 0.015 (r + 1); id = c * 1000 + r + 1, stored in id order. The box
-- lon -99.99..-96.01, lat 30.005..44.99 meets columns 0..199 and every row:
-- 200,000 squares.
CREATE TABLE parcels (
    id INT NOT NULL PRIMARY KEY,
    name VARCHAR(40),
    population BIGINT,
    area DOUBLE,
    active TINYINT(1),
    created DATE,
    geom POLYGON REF_SYSTEM_ID=4326 NOT NULL,
    SPATIAL INDEX parcels_geom (geom)
) ENGINE = InnoDB;
INSERT INTO parcels
SELECT seq + 1,
       CONCAT('parcel ', seq + 1),
       (seq + 1) * 1000003,
       (seq MOD 1000) * 0.5 + 0.25,
       seq MOD 3 <> 0,
       DATE '2020-01-01' + INTERVAL (seq MOD 1461) DAY,
       ST_PolygonFromText(CONCAT('POLYGON((', x0, ' ', y0, ',', x1, ' ', y0, ',', x1, ' ', y1, ',',
                                 x0, ' ', y1, ',', x0, ' ', y0, '))'), 4326)
FROM (SELECT seq,
             -100 + (seq DIV 1000) * 0.02 AS x0, -100 + (seq DIV 1000 + 1) * 0.02 AS x1,
             30 + (seq MOD 1000) * 0.015 AS y0, 30 + (seq MOD 1000 + 1) * 0.015 AS y1
      FROM seq_0_to_999999 WHERE seq < @parcel_count) g
ORDER BY seq;

-- 5,000 points inserted in id order (a sampled read keeps every n-th row of
-- the physical order).
CREATE TABLE five_k (id INT PRIMARY KEY, geom POINT REF_SYSTEM_ID=4326);
INSERT INTO five_k
SELECT seq, ST_PointFromText(CONCAT('POINT(', -99 + (seq MOD 100) * 0.01, ' ', 31 + (seq DIV 100) * 0.01, ')'), 4326)
FROM seq_1_to_5000 ORDER BY seq;

CREATE TABLE mixed (id INT PRIMARY KEY, name VARCHAR(20), geom GEOMETRY REF_SYSTEM_ID=4326);
INSERT INTO mixed
SELECT seq, CONCAT('mixed ', seq),
       IF(seq IN (3, 6, 9, 10),
          ST_PolygonFromText(CONCAT('POLYGON((', -95 + seq, ' 40,', -94.5 + seq, ' 40,', -94.5 + seq, ' 40.5,',
                                    -95 + seq, ' 40.5,', -95 + seq, ' 40))'), 4326),
          ST_PointFromText(CONCAT('POINT(', -95 + seq, ' 41)'), 4326))
FROM (SELECT CAST(seq AS SIGNED) AS seq FROM seq_1_to_10) s;

CREATE TABLE nosrid (id INT PRIMARY KEY, geom GEOMETRY);
INSERT INTO nosrid SELECT seq, ST_PointFromText(CONCAT('POINT(', seq, ' ', seq * 2, ')')) FROM seq_1_to_5;

CREATE TABLE ny (id INT PRIMARY KEY, geom GEOMETRY);
INSERT INTO ny
SELECT seq, ST_PointFromText(CONCAT('POINT(', 980000 + seq * 1000, ' ', 190000 + seq * 500, ')'), 2263)
FROM seq_1_to_6 ORDER BY seq;

CREATE TABLE ny_declared (id INT PRIMARY KEY, geom POINT REF_SYSTEM_ID=2263);
INSERT INTO ny_declared
SELECT seq, ST_PointFromText(CONCAT('POINT(', 990000 + seq * 1000, ' ', 200000 + seq * 500, ')'), 2263)
FROM seq_1_to_4;

CREATE TABLE keyless (id INT, name VARCHAR(20), geom POINT REF_SYSTEM_ID=4326);
INSERT INTO keyless
SELECT seq, CONCAT('loose ', seq), ST_PointFromText(CONCAT('POINT(', -85 + seq * 0.1, ' 33)'), 4326)
FROM seq_1_to_10 ORDER BY seq;

CREATE TABLE two (
    id INT PRIMARY KEY,
    geom POLYGON REF_SYSTEM_ID=4326,
    centre POINT REF_SYSTEM_ID=4326
);
INSERT INTO two
SELECT seq,
       ST_PolygonFromText(CONCAT('POLYGON((', -90 + seq, ' 36,', -89 + seq, ' 36,', -89 + seq, ' 37,',
                                 -90 + seq, ' 37,', -90 + seq, ' 36))'), 4326),
       ST_PointFromText(CONCAT('POINT(', -89.5 + seq, ' 36.5)'), 4326)
FROM (SELECT CAST(seq AS SIGNED) AS seq FROM seq_1_to_10) s;

CREATE TABLE empty_lines (id INT PRIMARY KEY, geom LINESTRING REF_SYSTEM_ID=4326);

CREATE TABLE attrs (
    id INT PRIMARY KEY,
    geom POINT REF_SYSTEM_ID=4326,
    c_int INT,
    c_bigint_u BIGINT UNSIGNED,
    c_bool TINYINT(1),
    c_tiny TINYINT(4),
    c_bit BIT(1),
    c_year YEAR,
    c_decimal DECIMAL(10, 2),
    c_float FLOAT,
    c_double DOUBLE,
    c_varchar VARCHAR(40),
    c_text TEXT,
    c_date DATE,
    c_datetime DATETIME,
    c_time TIME,
    c_json JSON,
    c_enum ENUM('red', 'green', 'blue'),
    c_set SET('a', 'b', 'c'),
    c_blob BLOB,
    c_varbinary VARBINARY(16)
);
INSERT INTO attrs VALUES
    (1, ST_PointFromText('POINT(-90 40)', 4326), 42, 1234567890123, 1, 12, b'1', 2024, 1234.56, 1.5, 2.25,
     'Zürich ✓', 'some text', '2024-02-29', '2024-02-29 12:34:56', '12:34:56',
     '{"a": 1, "b": [true, null]}', 'green', 'a,c', x'DEADBEEF', x'0102'),
    (2, ST_PointFromText('POINT(-80 45)', 4326), -2147483648, 18446744073709551615, 127, -128, b'0', 2155,
     -99999999.99, -3.40282e38, 1.7976931348623157e308,
     '', REPEAT('x', 1000), '1000-01-01', '9999-12-31 23:59:59', '-838:59:59',
     '[]', 'blue', 'a,b,c', x'00FF', x''),
    (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
     NULL, NULL, NULL);

CREATE TABLE `we``ird` (id INT PRIMARY KEY, `na``me` VARCHAR(20), geom POINT REF_SYSTEM_ID=4326);
INSERT INTO `we``ird` VALUES
    (1, 'one', ST_PointFromText('POINT(-88 38)', 4326)),
    (2, 'two', ST_PointFromText('POINT(-87 38)', 4326)),
    (3, 'three', ST_PointFromText('POINT(-86 38)', 4326));

CREATE TABLE scratch (id INT, txt VARCHAR(100));

USE other;
CREATE TABLE sites (id INT PRIMARY KEY, name VARCHAR(40), geom POINT REF_SYSTEM_ID=4326);
INSERT INTO sites
SELECT seq, CONCAT('other site ', seq), ST_PointFromText(CONCAT('POINT(', -82 + seq * 0.1, ' 42)'), 4326)
FROM seq_1_to_7;
