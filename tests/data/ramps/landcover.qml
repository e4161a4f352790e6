<!DOCTYPE qgis PUBLIC 'http://mrcc.com/qgis.dtd' 'SYSTEM'>
<qgis version="3.28.0">
  <pipe>
    <rasterrenderer type="singlebandpseudocolor" band="1">
      <rastershader>
        <colorrampshader colorRampType="DISCRETE" classificationMode="1" clip="0">
          <item alpha="255" value="30" label="high" color="#0000ff"/>
          <item alpha="255" value="10" label="low" color="#ff0000"/>
          <item alpha="255" value="20" label="mid" color="#00ff00"/>
          <item alpha="255" value="inf" label="rest" color="#ffffff"/>
          <item alpha="255" label="broken" color="#000000"/>
        </colorrampshader>
      </rastershader>
    </rasterrenderer>
  </pipe>
</qgis>
