-- The live tests' login and databases, made by the superuser.
-- gis: PostGIS and the fixture tables; plain: no PostGIS; many: PostGIS and
-- 70 small point tables.
-- The password comes from postgres_fixture.sh (psql -v gis_password=...).
CREATE ROLE gis LOGIN PASSWORD :'gis_password';
CREATE DATABASE gis OWNER gis;
CREATE DATABASE plain OWNER gis;
CREATE DATABASE many OWNER gis;
