// Demo page: every button calls the native side through vindara.exec.
(function () {
  'use strict';

  function show(id, text) {
    document.getElementById(id).textContent = text;
  }

  function call(service, action, args) {
    return new Promise(function (resolve, reject) {
      vindara.exec(resolve, reject, service, action, args || []);
    });
  }

  function describe(value) {
    if (value instanceof ArrayBuffer) {
      return 'ArrayBuffer [' + Array.from(new Uint8Array(value)).join(', ') + ']';
    }
    return typeof value + ' ' + JSON.stringify(value);
  }

  function on(id, handler) {
    document.getElementById(id).addEventListener('click', handler);
  }

  on('echo-text', function () {
    call('Echo', 'echo', ['Hello from the page ✓'])
      .then(function (v) { show('bridge-out', 'echo → ' + describe(v)); })
      .catch(function (e) { show('bridge-out', 'error → ' + describe(e)); });
  });

  on('echo-bytes', function () {
    call('Echo', 'echo', [new Uint8Array([0, 1, 127, 128, 255]).buffer])
      .then(function (v) { show('bridge-out', 'echo → ' + describe(v)); });
  });

  on('echo-background', function () {
    call('Echo', 'echoFromBackground', [{ answeredBy: 'worker thread', at: new Date().toISOString() }])
      .then(function (v) { show('bridge-out', 'echoFromBackground → ' + describe(v)); });
  });

  // The demo's companion server (demo-server.py) runs on 127.0.0.1 while the demo runs.
  var site = 'http://127.0.0.1:8765/';
  document.getElementById('cookie-site').textContent = site;

  on('cookie-set', function () {
    var value = 'visit-' + new Date().toLocaleTimeString();
    call('Cookies', 'setCookies', [site, { demo: value }])
      .then(function (v) { show('cookie-out', v + ': demo=' + value); })
      .catch(function (e) { show('cookie-out', 'error → ' + describe(e)); });
  });

  on('cookie-get', function () {
    call('Cookies', 'getCookies', [site])
      .then(function (v) { show('cookie-out', 'native cookies: ' + v); })
      .catch(function (e) { show('cookie-out', 'error → ' + describe(e)); });
  });

  on('cookie-sync', function () {
    // The engine's action answers nothing; the copy completes on its own.
    vindara.exec(null, null, 'Engine', 'syncCookiesWithWebLayer', []);
    show('cookie-out', 'copied the native cookies into the web view');
  });

  on('cookie-server', function () {
    fetch(site + 'cookies', { credentials: 'include' })
      .then(function (r) { return r.json(); })
      .then(function (j) { show('cookie-out', 'the web view sent: ' + (j.cookie || '(no cookies)')); })
      .catch(function () { show('cookie-out', 'The demo server is not running (examples/demo/demo-server.py).'); });
  });

  on('cookie-clear', function () {
    call('Cookies', 'clearCookies', [])
      .then(function () { show('cookie-out', 'native cookies cleared (the web view keeps its copies)'); });
  });

  function showAnswer(v) {
    var body = v.body;
    try { body = JSON.parse(v.body); } catch (e) { /* not JSON */ }
    show('gw-out', 'status ' + v.statusCode + '\n' + JSON.stringify(body, null, 2));
  }
  function showError(e) {
    show('gw-out', 'error → ' + describe(e) +
      (e === 'CANT_CONNECT' ? '\n(is examples/demo/demo-server.py running?)' : ''));
  }

  on('gw-req', function () {
    var options = { method: 'post', host: '127.0.0.1', port: 8765, path: '/hello?from=req',
      headers: { 'X-Demo': 'yes' }, body: { greeting: 'hello from the page' } };
    call('Gateway', 'req', [JSON.stringify(options), '[]']).then(showAnswer).catch(showError);
  });

  on('gw-get', function () {
    call('Gateway', 'get', [site + 'hello?from=get', '[]']).then(showAnswer).catch(showError);
  });

  function pinned(right) {
    call('Gateway', 'get', [site + 'fingerprint', '[]']).then(function (v) {
      var info = JSON.parse(v.body);
      var pins = right ? [info.sha256] : ['0000000000000000000000000000000000000000000000000000000000000000'];
      return call('Gateway', 'get', [info.url, JSON.stringify(pins), 'SHA256']);
    }).then(showAnswer).catch(showError);
  }
  on('gw-pinned', function () { pinned(true); });
  on('gw-wrong', function () { pinned(false); });

  on('alert', function () {
    alert('This is a native alert panel.');
    show('panel-out', 'alert closed');
  });

  on('confirm', function () {
    show('panel-out', 'confirm answered ' + confirm('Do you like native panels?'));
  });

  on('prompt', function () {
    var answer = prompt('What is your name?', 'Ada');
    show('panel-out', 'prompt answered ' + JSON.stringify(answer));
  });

  ['resign', 'active', 'pause', 'resume'].forEach(function (type) {
    document.addEventListener(type, function () {
      var out = document.getElementById('life-out');
      out.textContent = (out.textContent.indexOf('No ') === 0 ? '' : out.textContent + '\n') +
        new Date().toLocaleTimeString() + '  ' + type;
    });
  });

  // Show at start-up that the bridge answers.
  call('Echo', 'echo', ['The bridge is up: ' + navigator.userAgent])
    .then(function (v) { show('bridge-out', v); console.log('demo: bridge answered'); })
    .catch(function (e) { show('bridge-out', 'The bridge did not answer: ' + describe(e)); });
})();
