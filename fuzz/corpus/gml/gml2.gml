<?xml version="1.0" encoding="utf-8" ?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
  <gml:featureMember>
    <ogr:road fid="r.0">
      <ogr:geometryProperty><gml:LineString srsName="EPSG:4326"><gml:coordinates>10,50 11,51</gml:coordinates></gml:LineString></ogr:geometryProperty>
      <ogr:name>A1</ogr:name>
      <ogr:lanes>2</ogr:lanes>
    </ogr:road>
  </gml:featureMember>
  <gml:featureMember>
    <ogr:lake fid="l.0">
      <ogr:geometryProperty><gml:Polygon><gml:outerBoundaryIs><gml:LinearRing><gml:coordinates>0,0 4,0 4,4 0,0</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs><gml:innerBoundaryIs><gml:LinearRing><gml:coordinates>1,1 2,1 2,2</gml:coordinates></gml:LinearRing></gml:innerBoundaryIs></gml:Polygon></ogr:geometryProperty>
      <ogr:area>1.5</ogr:area>
    </ogr:lake>
  </gml:featureMember>
  <gml:featureMember><ogr:box><ogr:g><gml:Box><gml:coord><gml:X>0</gml:X><gml:Y>0</gml:Y></gml:coord><gml:coord><gml:X>2</gml:X><gml:Y>3</gml:Y></gml:coord></gml:Box></ogr:g></ogr:box></gml:featureMember>
</ogr:FeatureCollection>
