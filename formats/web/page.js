// The page's own code: reads the tracks from the JSON data block and shows them with Leaflet.
// Every text of the data is put into the page as text (textContent, text nodes), never as markup.
(function () {
  'use strict';
  var data = JSON.parse(document.getElementById('zelm-data').textContent);
  var E6 = 1e-6;

  function element(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  // Markup-free text for the places where Leaflet takes HTML (the layer switcher's names).
  function escapeHtml(text) {
    return String(text).replace(/[&<>"']/g, function (c) {
      return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
    });
  }

  // A base map's credit as HTML for Leaflet: pieces of text, some of them links (the writer kept
  // nothing else of the source's HTML).
  function creditHtml(pieces) {
    return pieces.map(function (piece) {
      if (piece.length < 2) return escapeHtml(piece[0]);
      return '<a href="' + escapeHtml(piece[1]) + '" target="_blank" rel="noopener noreferrer">' +
             escapeHtml(piece[0]) + '</a>';
    }).join('');
  }

  // The tracks, in the map window's colours: the last one is the newest, drawn strongest, on top.
  var list = document.getElementById('zelm-list');
  var head = element('tr');
  ['表示', '名前', '日時', '点数', '長さ'].concat(data.heights ? ['上昇'] : []).forEach(function (t) {
    head.appendChild(element('th', null, t));
  });
  list.appendChild(head);
  var all = L.latLngBounds([]);
  var count = data.tracks.length;
  var map = null;  // made once the list has taken its width, so that the map measures the rest
  var groups = [];
  data.tracks.forEach(function (track, k) {
    var newest = k === count - 1;
    var colour = newest ? data.newest.colour : data.older.colours[k % data.older.colours.length];
    var weight = newest ? data.newest.width : data.older.width;
    var lines = [], numbers = [];
    track.segments.forEach(function (run) {
      var n = 0, lat = 0, lon = 0, line = [], nums = [];
      for (var i = 0; i + 2 < run.length; i += 3) {
        n += run[i];
        lat += run[i + 1];
        lon += run[i + 2];
        line.push(L.latLng(lat * E6, lon * E6));
        nums.push(n);
      }
      lines.push(line);
      numbers.push(nums);
    });
    var group = L.featureGroup();
    var bounds = L.latLngBounds([]);
    lines.forEach(function (line) { line.forEach(function (p) { bounds.extend(p); }); });
    if (lines.length > 0) {
      var path = L.polyline(lines, {color: colour, weight: weight, opacity: 1, className: 'zelm-track'});
      path.on('click', function (e) {
        // The nearest point shown: its record number and position.
        var at = map.latLngToLayerPoint(e.latlng), best = Infinity, bestPoint = null, bestNumber = 0;
        lines.forEach(function (line, r) {
          line.forEach(function (p, i) {
            var d = map.latLngToLayerPoint(p).distanceTo(at);
            if (d < best) { best = d; bestPoint = p; bestNumber = numbers[r][i]; }
          });
        });
        var box = element('div', 'zelm-popup');
        box.appendChild(element('b', null, track.name));
        box.appendChild(element('div', null, track.date || '日時不明'));
        box.appendChild(element('div', null, '点 ' + bestNumber + ' / ' + track.points));
        box.appendChild(element('div', null, '緯度 ' + bestPoint.lat.toFixed(6) + ' 経度 ' + bestPoint.lng.toFixed(6)));
        L.popup().setLatLng(bestPoint).setContent(box).openOn(map);
      });
      group.addLayer(path);
      var first = lines[0][0], lastLine = lines[lines.length - 1], last = lastLine[lastLine.length - 1];
      group.addLayer(L.circleMarker(first, {radius: data.marks.start, color: colour, weight: 2, fill: true,
                                            fillColor: '#ffffff', fillOpacity: 1, interactive: false,
                                            className: 'zelm-start'}));
      var side = 2 * data.marks.end;
      var end = L.marker(last, {icon: L.divIcon({className: 'zelm-end', iconSize: [side, side]}),
                                interactive: false, keyboard: false});
      end.on('add', function () { end.getElement().style.background = colour; });
      group.addLayer(end);
      all.extend(bounds);
    }
    groups.push(group);

    var row = element('tr', 'zelm-row');
    var showCell = element('td');
    var show = element('input');
    show.type = 'checkbox';
    show.checked = true;
    show.title = '表示する';
    show.addEventListener('change', function () {
      if (show.checked) group.addTo(map); else map.removeLayer(group);
    });
    showCell.appendChild(show);
    var swatch = element('span', 'zelm-swatch');
    swatch.style.background = colour;
    showCell.appendChild(swatch);
    row.appendChild(showCell);
    var nameCell = element('td');
    var name = element('button', 'zelm-name', track.name);
    name.type = 'button';
    name.title = 'この軌跡に合わせる';
    name.addEventListener('click', function () {
      if (bounds.isValid()) map.fitBounds(bounds, {padding: [24, 24], maxZoom: 17});
    });
    nameCell.appendChild(name);
    nameCell.appendChild(element('span', 'zelm-file', track.file));
    row.appendChild(nameCell);
    row.appendChild(element('td', null, track.date || '不明'));
    row.appendChild(element('td', 'zelm-number', track.points));
    row.appendChild(element('td', 'zelm-number', track.length === null ? '不明' : (track.length / 1000).toFixed(2) + ' km'));
    if (data.heights)
      row.appendChild(element('td', 'zelm-number', track.ascent === null || track.ascent === undefined ? '不明' : Math.round(track.ascent) + ' m'));
    list.appendChild(row);
  });

  map = L.map('zelm-map', {maxZoom: data.maxZoom, zoomSnap: 0.25});
  L.control.scale({metric: true, imperial: false, maxWidth: 150}).addTo(map);

  // The outline of the land, drawn under the tracks whatever the network does.
  map.createPane('zelm-outline').style.zIndex = 250;
  var outlineRenderer = L.svg({pane: 'zelm-outline'});
  data.outline.forEach(function (line) {
    var lat = 0, lon = 0, points = [];
    for (var i = 0; i + 1 < line.length; i += 2) {
      lat += line[i];
      lon += line[i + 1];
      points.push([lat * E6, lon * E6]);
    }
    L.polyline(points, {pane: 'zelm-outline', renderer: outlineRenderer, color: '#8a8a8a', weight: 1,
                        interactive: false, className: 'zelm-outline'}).addTo(map);
  });

  // Base maps: the one asked for shown, the others in the switcher, each with its credit.
  var baseLayers = Object.create(null);  // a map named __proto__ is a map like any other
  var shown = null;
  data.maps.forEach(function (m) {
    var layer = L.tileLayer(m.url, {
      minZoom: 0, maxZoom: data.maxZoom, minNativeZoom: m.minZoom, maxNativeZoom: m.maxZoom,
      tms: m.tms, attribution: creditHtml(m.credit), crossOrigin: false
    });
    // Two maps of one name are told apart by their ids.
    var label = escapeHtml(m.name);
    if (baseLayers[label] || m.name === 'なし') label = escapeHtml(m.name + ' (' + m.id + ')');
    baseLayers[label] = layer;
    if (m.id === data.shown) shown = layer;
  });
  var noMap = L.layerGroup();
  baseLayers['なし'] = noMap;
  (shown || noMap).addTo(map);
  if (data.maps.length > 0)
    L.control.layers(baseLayers, null, {collapsed: false, position: 'topright'}).addTo(map);

  groups.forEach(function (group) { group.addTo(map); });

  // Opened fitted to every track; Japan when there is none.
  if (all.isValid()) map.fitBounds(all, {padding: [24, 24], maxZoom: 17});
  else map.setView([36.5, 138], 5);
})();
