<?xml version="1.0" encoding="utf-8" ?>
<wfs:FeatureCollection xmlns:wfs="http://www.opengis.net/wfs/2.0" xmlns:app="http://example.com/app" xmlns:gml="http://www.opengis.net/gml/3.2">
  <wfs:member>
    <app:site gml:id="s1">
      <gml:boundedBy><gml:Envelope srsName="urn:ogc:def:crs:EPSG::4326"><gml:lowerCorner>50 10</gml:lowerCorner><gml:upperCorner>51 11</gml:upperCorner></gml:Envelope></gml:boundedBy>
      <app:shape><gml:MultiSurface srsName="urn:ogc:def:crs:EPSG::4326" srsDimension="3"><gml:surfaceMember><gml:Surface><gml:patches><gml:PolygonPatch><gml:exterior><gml:LinearRing><gml:posList>50 10 0 50 11 0 51 11 0 50 10 0</gml:posList></gml:LinearRing></gml:exterior></gml:PolygonPatch></gml:patches></gml:Surface></gml:surfaceMember></gml:MultiSurface></app:shape>
      <app:code>007</app:code>
    </app:site>
  </wfs:member>
  <wfs:member>
    <app:well gml:id="w1"><app:at><gml:MultiPoint><gml:pointMember><gml:Point><gml:pos>50.5 10.5</gml:pos></gml:Point></gml:pointMember></gml:MultiPoint></app:at>
    <app:path><gml:MultiCurve><gml:curveMember><gml:Curve><gml:segments><gml:LineStringSegment><gml:posList>1 2 3 4</gml:posList></gml:LineStringSegment></gml:segments></gml:Curve></gml:curveMember></gml:MultiCurve></app:path></app:well>
  </wfs:member>
</wfs:FeatureCollection>
