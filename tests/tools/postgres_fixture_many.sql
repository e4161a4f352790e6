-- Database many: 70 point tables t01..t70 of 3 rows each (more tables than
-- one addition takes).
CREATE EXTENSION postgis;
DO $$
BEGIN
    FOR n IN 1..70 LOOP
        EXECUTE format('CREATE TABLE %I (id int4 PRIMARY KEY, name text, geom geometry(Point, 4326))',
                       't' || lpad(n::text, 2, '0'));
        EXECUTE format('INSERT INTO %I SELECT k, %L || k, ST_SetSRID(ST_MakePoint(%s + k * 0.1, 45), 4326) '
                       'FROM generate_series(1, 3) k',
                       't' || lpad(n::text, 2, '0'), 'point ', n);
    END LOOP;
END
$$;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO gis;
VACUUM ANALYZE;
