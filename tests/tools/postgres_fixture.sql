-- Database gis: the live tests' tables, one of each kind a reader meets.
-- Made by the superuser; the login gis reads them (SELECT only).
CREATE EXTENSION postgis;
CREATE SCHEMA other;

-- 100 three-vertex lines with an integer key.
CREATE TABLE roads (id serial PRIMARY KEY, name text, geom geometry(LineString, 4326));
INSERT INTO roads (name, geom)
SELECT 'road ' || k,
       ST_SetSRID(ST_MakeLine(ARRAY[ST_MakePoint(10 + k * 0.05, 40 + k * 0.05),
                                    ST_MakePoint(10.5 + k * 0.05, 40.2 + k * 0.05),
                                    ST_MakePoint(11 + k * 0.05, 40 + k * 0.05)]), 4326)
FROM generate_series(1, 100) k ORDER BY k;
CREATE INDEX roads_geom ON roads USING gist (geom);

CREATE VIEW roads_view AS SELECT * FROM roads;

-- Points in a schema other than public.
CREATE TABLE other.sites (id int4 PRIMARY KEY, name text, geom geometry(Point, 4326));
INSERT INTO other.sites
SELECT k, 'site ' || k, ST_SetSRID(ST_MakePoint(12 + k * 0.1, 44 + k * 0.05), 4326)
FROM generate_series(1, 20) k;

-- 1,000,000 squares of 0.01 degree on a 1000 x 1000 grid over lon 10..20,
-- lat 40..50; id = column * 1000 + row + 1, stored in id order. A box two
-- degrees wide and the grid's height holds a fifth of them.
CREATE TABLE parcels (
    id int4 NOT NULL,
    name text,
    area float8,
    code int2,
    active bool,
    created date,
    geom geometry(MultiPolygon, 4326)
);
INSERT INTO parcels
SELECT i * 1000 + j + 1,
       'parcel ' || (i * 1000 + j + 1),
       ((i * 1000 + j) % 1000) * 0.5 + 0.25,
       ((i * 1000 + j) % 100)::int2,
       (i * 1000 + j) % 3 <> 0,
       date '2020-01-01' + ((i * 1000 + j) % 1461),
       ST_Multi(ST_MakeEnvelope(10 + i * 0.01, 40 + j * 0.01, 10 + (i + 1) * 0.01, 40 + (j + 1) * 0.01, 4326))
FROM generate_series(0, 999) i, generate_series(0, 999) j
ORDER BY i, j;
ALTER TABLE parcels ADD PRIMARY KEY (id);
CREATE INDEX parcels_geom ON parcels USING gist (geom);

-- 5,000 points inserted in id order (a sampled read keeps every n-th row of
-- the physical order).
CREATE TABLE five_k (id int4 PRIMARY KEY, geom geometry(Point, 4326));
INSERT INTO five_k
SELECT k, ST_SetSRID(ST_MakePoint(10 + (k % 100) * 0.01, 40 + (k / 100) * 0.01), 4326)
FROM generate_series(1, 5000) k ORDER BY k;

-- One column of each attribute type: a row of ordinary values, a row of
-- extremes, a row of NULLs.
CREATE TABLE attrs (
    id int4 PRIMARY KEY,
    geom geometry(Point, 4326),
    c_int2 int2,
    c_int4 int4,
    c_int8 int8,
    c_oid oid,
    c_float4 float4,
    c_float8 float8,
    c_numeric numeric,
    c_bool bool,
    c_text text,
    c_varchar varchar(40),
    c_date date,
    c_timestamptz timestamptz,
    c_jsonb jsonb,
    c_int4_array int4[],
    c_bytea bytea,
    c_uuid uuid
);
INSERT INTO attrs VALUES
    (1, ST_SetSRID(ST_MakePoint(15, 45), 4326), 12, 123456, 1234567890123, 4242, 1.5, 2.25,
     12345678901234567890.123456789, true, 'Zürich ✓', 'short text', date '2024-02-29',
     timestamptz '2024-02-29 12:34:56.789+00', '{"a": 1, "b": [true, null]}', ARRAY[1, 2, 3],
     '\x00ff10'::bytea, 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'),
    (2, ST_SetSRID(ST_MakePoint(16, 46), 4326), -32768, -2147483648, 9223372036854775807, 4294967295,
     -3.25e-5, -1.7976931348623157e308, -0.000001, false, '', 'quote '' and "double"', date '1899-12-31',
     timestamptz '1970-01-01 00:00:00+00', '[]', ARRAY[]::int4[], ''::bytea,
     '00000000-0000-0000-0000-000000000000'),
    (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);

-- Points and polygons in one GEOMETRY column (polygons at ids 3, 6, 8, 10).
CREATE TABLE mixed (id serial PRIMARY KEY, name text, geom geometry(Geometry, 4326));
INSERT INTO mixed (name, geom)
SELECT CASE WHEN k IN (3, 6, 8, 10) THEN 'polygon ' ELSE 'point ' END || k,
       CASE WHEN k IN (3, 6, 8, 10)
            THEN ST_MakeEnvelope(10 + k * 0.5, 41, 10.2 + k * 0.5, 41.2, 4326)
            ELSE ST_SetSRID(ST_MakePoint(10 + k * 0.5, 42), 4326) END
FROM generate_series(1, 10) k ORDER BY k;

-- A plain geometry column holding points without a coordinate system.
CREATE TABLE nosrid (id int4 PRIMARY KEY, geom geometry);
INSERT INTO nosrid SELECT k, ST_MakePoint(100 + k, 200 + k) FROM generate_series(1, 5) k;

-- A plain geometry column whose rows carry their own SRIDs: five in
-- EPSG:2263 (New York Long Island, US feet), one in EPSG:4326.
CREATE TABLE loose (id int4 PRIMARY KEY, geom geometry);
INSERT INTO loose SELECT k, ST_SetSRID(ST_MakePoint(980000 + k * 1000, 190000 + k * 1000), 2263)
FROM generate_series(1, 5) k;
INSERT INTO loose VALUES (6, ST_SetSRID(ST_MakePoint(-73.98, 40.75), 4326));

-- Geography points.
CREATE TABLE geog (id int4 PRIMARY KEY, name text, geog geography(Point, 4326));
INSERT INTO geog SELECT k, 'place ' || k, ST_MakePoint(10 + k, 45)::geography FROM generate_series(1, 10) k;

-- Lines in a table without a primary key.
CREATE TABLE keyless (name text, geom geometry(LineString, 4326));
INSERT INTO keyless
SELECT 'line ' || k, ST_SetSRID(ST_MakeLine(ST_MakePoint(10, 40 + k * 0.1), ST_MakePoint(11, 40 + k * 0.1)), 4326)
FROM generate_series(1, 10) k;

-- Two geometry columns: squares and their centres.
CREATE TABLE two (id int4 PRIMARY KEY, geom geometry(Polygon, 4326), centroid geometry(Point, 4326));
INSERT INTO two
SELECT k, ST_MakeEnvelope(10 + k, 45, 10.5 + k, 45.5, 4326), ST_SetSRID(ST_MakePoint(10.25 + k, 45.25), 4326)
FROM generate_series(1, 10) k;

-- A line table with no rows.
CREATE TABLE empty_lines (id int4 PRIMARY KEY, geom geometry(LineString, 4326));

-- Squares of 500 m in UTM zone 33N, near lon 15, lat 45.
CREATE TABLE utm (id int4 PRIMARY KEY, geom geometry(Polygon, 32633));
INSERT INTO utm
SELECT k, ST_MakeEnvelope(480000 + k * 1000, 4980000, 480500 + k * 1000, 4980500, 32633)
FROM generate_series(1, 50) k;

-- Names that need quoting: table we"ird, geometry column g"eom.
CREATE TABLE "we""ird" (id int4 PRIMARY KEY, "g""eom" geometry(Point, 4326));
INSERT INTO "we""ird" SELECT k, ST_SetSRID(ST_MakePoint(14 + k, 44), 4326) FROM generate_series(1, 3) k;

GRANT USAGE ON SCHEMA other TO gis;
GRANT SELECT ON ALL TABLES IN SCHEMA public, other TO gis;
VACUUM ANALYZE;
