// The web map page's template and its one script. The page loads nothing
// from elsewhere: no script, font, style sheet or picture but its own.
//
// Safety: every text of the data reaches the document through textContent or
// text nodes, never as markup; every attribute the template writes is
// double-quoted (the HTML escaper leaves ' alone); the layer list is a
// JavaScript literal, not a text handed to JSON.parse, so the broken-up
// "<\!--" stays legal.
#include <string_view>

#include "engine/share/web_map_internal.hpp"

namespace orvella::engine::web_map {

namespace {

// Builds a self-contained HTML page by joining fixed template pieces with ready-made value texts
// in alternation. A fixed piece stops exactly where a value belongs and the next one resumes right
// after it, so the pieces make sense only in the order fill_template lists them. In the browser
// the script runs once from top to bottom: it reads the values, builds the layer panel, attaches
// the mouse handlers and draws. Drawing, panning, zooming and clicking then share the view (centre
// and metres per pixel) and the per-layer visibility flags.
constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)html";

// Starts by closing the title element and ends inside the open heading, so the title text fits on
// both sides of it. The canvas is fixed at the window's top left corner, which lets the script use
// mouse client coordinates as canvas coordinates without subtracting an offset. The pre-wrap rule
// keeps line breaks inside property texts, and the pop-up's higher z-index puts it over the
// heading and the panel.
constexpr std::string_view kStyle = R"html(</title>
<style>
html, body { margin: 0; padding: 0; width: 100%; height: 100%; overflow: hidden; font: 13px/1.35 sans-serif; }
#map { position: fixed; left: 0; top: 0; width: 100%; height: 100%; display: block; cursor: grab; }
#heading { position: fixed; z-index: 1; left: 8px; top: 8px; margin: 0; padding: 4px 10px; font-size: 16px; font-weight: bold; background: rgba(255,255,255,0.8); border-radius: 4px; max-width: 50%; overflow-wrap: anywhere; }
#layers { position: fixed; z-index: 1; right: 8px; top: 8px; max-height: 60%; overflow-y: auto; padding: 6px 10px; background: rgba(255,255,255,0.92); border-radius: 4px; box-shadow: 0 1px 4px rgba(0,0,0,0.3); }
#layers label { display: block; white-space: nowrap; cursor: pointer; }
#popup { position: fixed; z-index: 2; display: none; max-width: 320px; max-height: 40%; overflow: auto; padding: 6px 10px; background: #fff; border: 1px solid #999; border-radius: 4px; box-shadow: 0 1px 4px rgba(0,0,0,0.3); overflow-wrap: anywhere; }
#popup div { white-space: pre-wrap; }
</style>
</head>
<body>
<h1 id="heading">)html";

// The canvas, panel and pop-up come before the script because it looks them up by id as soon as it
// runs. The wrapping function keeps its variables out of the global scope and is closed and called
// at the end of kScript. The piece stops after the equals sign: the layer array follows as an
// expression, and kLon's leading semicolon ends that statement.
constexpr std::string_view kBody = R"html(</h1>
<canvas id="map"></canvas>
<div id="layers"></div>
<div id="popup"></div>
<script>
(function () {
"use strict";
var L = )html";

// Between the values: the names the script reads them under.
constexpr std::string_view kLon = ";\nvar START_LON = ";
// Ends the longitude statement and opens the latitude one; a longitude of 12.5 yields START_LON =
// 12.5; on its own line. The values stand unquoted, so an empty text would be a syntax error that
// stops the whole script. mercY clamps latitude, so a start at 89 degrees opens at 85.
constexpr std::string_view kLat = ";\nvar START_LAT = ";
// The resolution must be a positive number, since the screen conversions divide by it. The wheel
// only multiplies it by 0.8 or 1.25, so a start of zero would stay zero; build_page substitutes a
// default before the text gets here.
constexpr std::string_view kRes = ";\nvar START_RES = ";
// Opens a JavaScript string that the first character of kScript closes, so the two pieces must
// stay paired around the colour. The colour text may hold no double quote, backslash or line
// break.
constexpr std::string_view kBackground = ";\nvar BACKGROUND = \"";

// Layers draw from first to last and clicks search from last to first, so the topmost hit wins.
// Projected coordinates are cached in f.m, where undefined means not yet computed and null means
// no geometry. The wheel keeps the map point under the pointer still: in an 800 pixel wide window
// centred on x 0 at resolution 10, pixel 600 is x 2000; zooming in gives resolution 8 and centre
// 2000 - 200 * 8 = 400, which puts 2000 back at pixel 600. W and H stay zero until the first draw,
// so it must run before any click is converted.
constexpr std::string_view kScript = R"js(";
var R = 6378137, D = Math.PI / 180;
var canvas = document.getElementById("map");
var ctx = canvas.getContext("2d");
var panel = document.getElementById("layers");
var popup = document.getElementById("popup");
var W = 0, H = 0;

function mercX(lon) { return R * lon * D; }
function mercY(lat) {
  lat = Math.max(-85, Math.min(85, lat));
  return R * Math.log(Math.tan(Math.PI / 4 + lat * D / 2));
}
var view = { x: mercX(START_LON), y: mercY(START_LAT), res: START_RES };
function toScreenX(x) { return (x - view.x) / view.res + W / 2; }
function toScreenY(y) { return H / 2 - (y - view.y) / view.res; }
function toMapX(px) { return view.x + (px - W / 2) * view.res; }
function toMapY(py) { return view.y - (py - H / 2) * view.res; }

// Positions in Mercator metres, made once per feature.
function project(c) {
  if (!c) return null;
  if (typeof c[0] === "number" || c[0] === null) {
    if (typeof c[0] !== "number" || typeof c[1] !== "number") return null;
    return [mercX(c[0]), mercY(c[1])];
  }
  var out = [];
  for (var i = 0; i < c.length; i++) out.push(project(c[i]));
  return out;
}
function metres(f) {
  if (f.m === undefined) f.m = f.geometry ? project(f.geometry.coordinates) : null;
  return f.m;
}

var shown = [];
for (var i = 0; i < L.length; i++) {
  shown.push(true);
  var e = L[i];
  if (typeof e.image === "string") {
    e.picture = new Image();
    e.picture.onload = draw;
    e.picture.src = "data:image/png;base64," + e.image;
  }
}

// The panel lists the last entry at the top.
for (var k = L.length - 1; k >= 0; k--) {
  (function (index) {
    var label = document.createElement("label");
    var box = document.createElement("input");
    box.type = "checkbox";
    box.checked = true;
    box.addEventListener("change", function () { shown[index] = box.checked; draw(); });
    label.appendChild(box);
    label.appendChild(document.createTextNode(" " + L[index].name));
    panel.appendChild(label);
  })(k);
}

function tracePath(points, close) {
  var started = false;
  for (var i = 0; i < points.length; i++) {
    var p = points[i];
    if (!p) continue;
    var x = toScreenX(p[0]), y = toScreenY(p[1]);
    if (started) ctx.lineTo(x, y); else { ctx.moveTo(x, y); started = true; }
  }
  if (close && started) ctx.closePath();
}
function traceRings(rings) {
  for (var i = 0; i < rings.length; i++) if (rings[i]) tracePath(rings[i], true);
}
function dot(p, s) {
  if (!p) return;
  var r = Math.max(2, (typeof s.size === "number" ? s.size : 0) / 2);
  ctx.beginPath();
  ctx.arc(toScreenX(p[0]), toScreenY(p[1]), r, 0, 2 * Math.PI);
  ctx.fill();
  if (s.width > 0) ctx.stroke();
}

function drawFeature(f) {
  var m = metres(f);
  if (!m) return;
  var s = f.style, t = f.geometry.type, i;
  ctx.globalAlpha = typeof s.opacity === "number" ? s.opacity : 1;
  ctx.fillStyle = s.fill;
  ctx.strokeStyle = s.stroke;
  ctx.lineWidth = s.width > 0 ? s.width : 1;
  if (t === "Polygon" || t === "MultiPolygon") {
    ctx.beginPath();
    if (t === "Polygon") traceRings(m); else for (i = 0; i < m.length; i++) if (m[i]) traceRings(m[i]);
    ctx.fill("evenodd");
    if (s.width > 0) ctx.stroke();
  } else if (t === "LineString" || t === "MultiLineString") {
    ctx.beginPath();
    if (t === "LineString") tracePath(m, false); else for (i = 0; i < m.length; i++) if (m[i]) tracePath(m[i], false);
    ctx.strokeStyle = s.fill;
    ctx.lineWidth = (s.width === null || s.width === 0) ? 1.5 : Math.max(1, s.width);
    ctx.stroke();
  } else if (t === "Point") {
    dot(m, s);
  } else if (t === "MultiPoint") {
    for (i = 0; i < m.length; i++) dot(m[i], s);
  }
}

function draw() {
  var ratio = window.devicePixelRatio || 1;
  W = window.innerWidth;
  H = window.innerHeight;
  if (canvas.width !== Math.round(W * ratio) || canvas.height !== Math.round(H * ratio)) {
    canvas.width = Math.round(W * ratio);
    canvas.height = Math.round(H * ratio);
  }
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = BACKGROUND;
  ctx.fillRect(0, 0, W, H);
  ctx.lineJoin = "round";
  ctx.lineCap = "round";
  for (var i = 0; i < L.length; i++) {
    if (!shown[i]) continue;
    var e = L[i];
    if (e.picture) {
      if (e.picture.complete && e.picture.naturalWidth > 0) {
        var b = e.bounds;
        ctx.globalAlpha = 1;
        ctx.drawImage(e.picture, toScreenX(b[0]), toScreenY(b[3]),
                      (b[2] - b[0]) / view.res, (b[3] - b[1]) / view.res);
      }
    } else if (e.features) {
      for (var j = 0; j < e.features.length; j++) drawFeature(e.features[j]);
    }
  }
  ctx.globalAlpha = 1;
}

var queued = false;
function redraw() {
  if (queued) return;
  queued = true;
  window.requestAnimationFrame(function () { queued = false; draw(); });
}

// Even-odd crossing test of a map point against one ring.
function inRing(ring, x, y) {
  var inside = false;
  if (!ring) return false;
  for (var i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    var a = ring[i], b = ring[j];
    if (!a || !b) continue;
    if ((a[1] > y) !== (b[1] > y) && x < (b[0] - a[0]) * (y - a[1]) / (b[1] - a[1]) + a[0]) inside = !inside;
  }
  return inside;
}
function hits(f, x, y) {
  var m = metres(f);
  if (!m) return false;
  var t = f.geometry.type;
  if (t === "Polygon") return m.length > 0 && inRing(m[0], x, y);
  if (t === "MultiPolygon") {
    for (var i = 0; i < m.length; i++) if (m[i] && m[i].length > 0 && inRing(m[i][0], x, y)) return true;
    return false;
  }
  if (t === "Point") return Math.sqrt((m[0] - x) * (m[0] - x) + (m[1] - y) * (m[1] - y)) / view.res <= 8;
  return false;
}
function valueText(v) {
  if (v === null || v === undefined) return "null";
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}
function showPopup(entry, f, px, py) {
  while (popup.firstChild) popup.removeChild(popup.firstChild);
  var name = document.createElement("b");
  name.textContent = entry.name;
  popup.appendChild(name);
  var props = f.properties || {};
  for (var key in props) {
    if (!Object.prototype.hasOwnProperty.call(props, key)) continue;
    var line = document.createElement("div");
    line.textContent = key + ": " + valueText(props[key]);
    popup.appendChild(line);
  }
  popup.style.left = (px + 8) + "px";
  popup.style.top = (py + 8) + "px";
  popup.style.display = "block";
}
function pick(px, py) {
  var x = toMapX(px), y = toMapY(py);
  for (var i = L.length - 1; i >= 0; i--) {
    var e = L[i];
    if (!shown[i] || !e.features) continue;
    for (var j = 0; j < e.features.length; j++) {
      if (hits(e.features[j], x, y)) { showPopup(e, e.features[j], px, py); return; }
    }
  }
  popup.style.display = "none";
}

// A press that moves more than 2 pixels in all is a drag, else a click.
var press = null;
canvas.addEventListener("mousedown", function (ev) {
  if (ev.button !== 0) return;
  press = { x: ev.clientX, y: ev.clientY, lastX: ev.clientX, lastY: ev.clientY, moved: 0,
            viewX: view.x, viewY: view.y };
  ev.preventDefault();
});
window.addEventListener("mousemove", function (ev) {
  if (!press) return;
  press.moved += Math.abs(ev.clientX - press.lastX) + Math.abs(ev.clientY - press.lastY);
  press.lastX = ev.clientX;
  press.lastY = ev.clientY;
  if (press.moved > 2) {
    canvas.style.cursor = "grabbing";
    view.x = press.viewX - (ev.clientX - press.x) * view.res;
    view.y = press.viewY + (ev.clientY - press.y) * view.res;
    redraw();
  }
});
window.addEventListener("mouseup", function (ev) {
  if (!press) return;
  var click = press.moved <= 2;
  press = null;
  canvas.style.cursor = "";
  if (click) pick(ev.clientX, ev.clientY);
});
canvas.addEventListener("wheel", function (ev) {
  ev.preventDefault();
  if (ev.deltaY === 0) return;
  var x = toMapX(ev.clientX), y = toMapY(ev.clientY);
  view.res *= ev.deltaY < 0 ? 0.8 : 1.25;
  view.x = x - (ev.clientX - W / 2) * view.res;
  view.y = y + (ev.clientY - H / 2) * view.res;
  redraw();
}, { passive: false });
window.addEventListener("resize", draw);
draw();
})();
</script>
</body>
</html>
)js";

}  // namespace

// Inserts the values unchanged, with no escaping or checking here, so each must already suit its
// place: HTML text for the title, a JavaScript expression for the layers. An empty title merely
// leaves two empty elements.
std::string fill_template(const PageValues& v) {
    // These are views into v's strings and the constants, not copies, so v must stay unchanged
    // until the joining is done. The title is listed twice, for the browser tab and the visible
    // heading.
    const std::string_view pieces[] = {kHead,    v.title,      kStyle,      v.title,      kBody,
                                       v.layers, kLon,         v.lon,       kLat,         v.lat,
                                       kRes,     v.resolution, kBackground, v.background, kScript};
    // Counts repeated pieces as often as they appear: a title of 5 bytes adds 10.
    std::size_t size = 0;
    for (const auto piece : pieces) size += piece.size();
    std::string out;
    // One allocation up front spares the appends from regrowing and recopying the text. That
    // matters because the layers can be huge: pictures at the 67,108,864 byte cap alone become
    // about 89 million base64 characters.
    out.reserve(size);
    for (const auto piece : pieces) out += piece;
    return out;
}

}  // namespace orvella::engine::web_map
