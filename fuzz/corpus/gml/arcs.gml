<?xml version="1.0" encoding="UTF-8"?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ogr:road><ogr:n>1</ogr:n><ogr:geometryProperty>
<gml:Curve srsName="EPSG:3857"><gml:segments>
<gml:LineStringSegment><gml:posList>0 0 1 0</gml:posList></gml:LineStringSegment>
<gml:ArcString><gml:posList>1 0 2 1 3 0 4 -1 5 0</gml:posList></gml:ArcString>
<gml:Circle><gml:posList>10 0 12 2 14 0</gml:posList></gml:Circle>
<gml:ArcByCenterPoint numArc="1"><gml:pos>20 20</gml:pos><gml:radius uom="m">3</gml:radius><gml:startAngle uom="degree">10</gml:startAngle><gml:endAngle uom="degree">100</gml:endAngle></gml:ArcByCenterPoint>
<gml:CircleByCenterPoint numArc="1"><gml:pos>30 30</gml:pos><gml:radius uom="m">2</gml:radius></gml:CircleByCenterPoint>
</gml:segments></gml:Curve></ogr:geometryProperty></ogr:road></gml:featureMember>
<gml:featureMember><ogr:road><ogr:n>2</ogr:n><ogr:geometryProperty>
<gml:Polygon srsName="EPSG:3857"><gml:exterior><gml:Ring><gml:curveMember><gml:Curve><gml:segments>
<gml:Arc><gml:posList>0 0 1 1 2 0</gml:posList></gml:Arc>
<gml:LineStringSegment><gml:posList>2 0 0 0</gml:posList></gml:LineStringSegment>
</gml:segments></gml:Curve></gml:curveMember></gml:Ring></gml:exterior></gml:Polygon>
</ogr:geometryProperty></ogr:road></gml:featureMember>
</ogr:FeatureCollection>
