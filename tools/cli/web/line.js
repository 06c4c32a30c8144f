// The line's page: reads /api/line once, then takes every change over the WebSocket /api/live.
// The texts come from the program's own tables (/api/texts), in English or Chinese.
(function () {
  'use strict';
  var params = new URLSearchParams(location.search);
  var token = params.get('token');
  var lang = params.get('lang') || localStorage.getItem('telvanor-lang') ||
             ((navigator.language || '').indexOf('zh') === 0 ? 'zh' : 'en');
  var T = {};
  var data = null;
  var live = false;

  function withToken(path) {
    return token ? path + (path.indexOf('?') < 0 ? '?' : '&') + 'token=' + encodeURIComponent(token) : path;
  }
  function esc(s) {
    return String(s == null ? '' : s).replace(/[&<>"']/g, function (c) {
      return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
    });
  }
  function fmt(text) {
    var args = Array.prototype.slice.call(arguments, 1), i = 0;
    return String(text || '').replace(/%%|%s|%d/g, function (m) { return m === '%%' ? '%' : String(args[i++]); });
  }
  function t(key) { return T[key] || key; }
  function pct(v) { return v == null ? '–' : (v * 100).toFixed(1) + ' %'; }
  function hhmm(hours) {
    var m = Math.round(hours * 60);
    return Math.floor(m / 60) + ':' + ('0' + (m % 60)).slice(-2);
  }
  function stateText(p) {
    var key = p.state === 'failed' ? 'failedState' : p.state;
    var busy = (p.state === 'downloading' || p.state === 'writing' || p.state === 'verifying') && p.percent > 0;
    return t(key) + (busy ? ' ' + p.percent + ' %' : '');
  }
  function time(s) { return s ? String(s).replace('T', ' ').replace(/\.\d+Z$/, 'Z') : ''; }

  function renderAlarms() {
    var list = data.alarms || [];
    var html = '<h2>' + esc(t('alarms')) + '</h2>';
    if (data.store_error) html += '<div class="store-error">' + esc(data.store_error) + '</div>';
    if (!list.length) html += '<div class="noalarm">' + esc(t('noAlarm')) + '</div>';
    list.forEach(function (a) {
      var text = a.kind === 'failing_port' ? fmt(t('alarmInRow'), a.station, a.port, a.count)
               : a.kind === 'station_offline' ? fmt(t('alarmOffline'), a.station)
               : fmt(t('alarmLotLow'), a.lot, (a.left * 100).toFixed(1));
      html += '<div class="alarm ' + esc(a.kind) + '" data-kind="' + esc(a.kind) + '" data-station="' +
              esc(a.station || '') + '" data-port="' + esc(a.port || '') + '">' + esc(text) + '</div>';
    });
    document.getElementById('alarms').innerHTML = html;
  }

  function renderLots() {
    document.getElementById('lots').innerHTML = (data.lots || []).map(function (l) {
      var size = l.size || 1;
      function part(cls, n) { return '<span class="' + cls + '" style="width:' + (100 * n / size) + '%"></span>'; }
      var out = l.hours_left == null ? t('noRate') : fmt(t('runOut'), hhmm(l.hours_left));
      return '<div class="lot" data-lot="' + esc(l.lot) + '"><div class="name">' + esc(l.lot) + '</div>' +
             '<div class="bar">' + part('burnt', l.burnt) + part('reserved', l.reserved) +
             part('uncertain', l.uncertain) + part('free', l.free) + '</div><div class="counts">' +
             '<span>' + esc(t('free')) + ' <b class="free">' + l.free + '</b></span>' +
             '<span>' + esc(t('reserved')) + ' <b class="reserved">' + l.reserved + '</b></span>' +
             '<span>' + esc(t('burnt')) + ' <b class="burnt">' + l.burnt + '</b></span>' +
             '<span>' + esc(t('uncertain')) + ' <b class="uncertain">' + l.uncertain + '</b></span>' +
             '</div><div class="counts"><span class="runout">' + esc(out) + '</span></div></div>';
    }).join('') || '<div class="noalarm">' + esc(t('none')) + '</div>';
  }

  function renderStations() {
    var byStation = {};
    (data.ports || []).forEach(function (p) { (byStation[p.station] = byStation[p.station] || []).push(p); });
    document.getElementById('stations').innerHTML = (data.stations || []).map(function (s) {
      var rows = (byStation[s.station] || []).map(function (p) {
        var unit = p.unit == null ? p.mac : '#' + p.unit + ' · ' + p.mac;
        var why = p.last_failure ? p.last_failure.reason + ': ' + p.last_failure.message : '';
        return '<tr class="port' + (p.failed_in_row >= 3 ? ' inrow' : '') + '" data-station="' + esc(p.station) +
               '" data-port="' + esc(p.port) + '" data-state="' + esc(p.state) + '" data-good="' + p.good +
               '" data-failed="' + p.failed + '"><td>' + esc(p.port) + '</td><td><span class="state s-' +
               esc(p.state) + '">' + esc(stateText(p)) + '</span></td><td>' + esc(unit) +
               '</td><td class="num good">' + p.good + '</td><td class="num failed">' + p.failed +
               '</td><td class="num hide-narrow">' + pct(p.first_pass_yield) + '</td><td class="why">' +
               esc(why) + '</td></tr>';
      }).join('');
      return '<div class="station' + (s.online ? '' : ' offline') + '" data-station="' + esc(s.station) +
             '" data-online="' + s.online + '"><div class="head"><span class="name">' + esc(s.station) +
             (s.online ? '' : ' · ' + esc(t('offline'))) + '</span><span class="rate">' +
             esc(fmt(t('perHour'), s.units_last_hour)) + '</span></div><div class="scroll"><table><tr><th>' +
             esc(t('port')) + '</th><th>' + esc(t('state')) + '</th><th>' + esc(t('unit')) + '</th><th>' +
             esc(t('good')) + '</th><th>' + esc(t('failed')) + '</th><th class="hide-narrow">' + esc(t('yield')) +
             '</th><th>' + esc(t('lastFailure')) + '</th></tr>' + rows + '</table></div></div>';
    }).join('');
  }

  function renderFailures() {
    var head = '<tr><th>' + esc(t('time')) + '</th><th>' + esc(t('station')) + '</th><th>' + esc(t('port')) +
               '</th><th>MAC</th><th>' + esc(t('reason')) + '</th><th></th></tr>';
    document.getElementById('failures').innerHTML = head + (data.failures || []).map(function (f) {
      return '<tr class="failure"><td>' + esc(time(f.time)) + '</td><td>' + esc(f.station) + '</td><td>' +
             esc(f.port) + '</td><td>' + esc(f.mac) + '</td><td>' + esc(f.reason) + '</td><td class="why">' +
             esc(f.message) + '</td></tr>';
    }).join('');
  }

  function render() {
    document.title = t('title');
    document.getElementById('title').textContent = t('title');
    document.getElementById('lots-title').textContent = t('lots');
    document.getElementById('stations-title').textContent = t('stations');
    document.getElementById('failures-title').textContent = t('failures');
    document.getElementById('lang-en').className = lang === 'en' ? 'on' : '';
    document.getElementById('lang-zh').className = lang === 'zh' ? 'on' : '';
    var link = document.getElementById('link');
    link.textContent = live ? t('live') : t('lost');
    link.className = 'link' + (live ? '' : ' lost');
    if (!data) return;
    var line = data.line || {};
    document.getElementById('line-figures').innerHTML = esc(t('line')) + ': <b id="line-rate">' +
        esc(fmt(t('perHour'), line.units_last_hour)) + '</b> · ' + esc(t('yield')) + ' ' +
        pct(line.boards_last_hour ? line.first_pass_yield : null);
    renderAlarms();
    renderLots();
    renderStations();
    renderFailures();
    document.body.setAttribute('data-ready', '1');
  }

  function loadTexts() {
    document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
    return fetch(withToken('/api/texts?lang=' + lang)).then(function (r) { return r.json(); })
      .then(function (texts) { T = texts; render(); });
  }
  function setLang(l) {
    lang = l;
    localStorage.setItem('telvanor-lang', l);
    loadTexts();
  }
  document.getElementById('lang-en').onclick = function () { setLang('en'); };
  document.getElementById('lang-zh').onclick = function () { setLang('zh'); };

  function connect() {
    var ws = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
                           withToken('/api/live'));
    ws.onopen = function () { live = true; render(); };
    ws.onmessage = function (e) { data = JSON.parse(e.data); render(); };
    ws.onclose = function () { live = false; render(); setTimeout(connect, 1000); };
  }
  // The texts, the first figures and the live updates are asked for at once.
  loadTexts();
  fetch(withToken('/api/line')).then(function (r) { return r.json(); })
    .then(function (d) { if (!data) { data = d; render(); } });
  connect();
})();
