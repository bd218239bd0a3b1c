// The QR scanner section: each step answers with the scanner's status (flags as "1"/"0").
(function () {
  'use strict';

  var out = document.getElementById('qr-out');
  var codes = ['unexpected error', 'camera access denied', 'camera access restricted', 'back camera unavailable',
               'front camera unavailable', 'camera unavailable', 'scan canceled', 'light unavailable',
               'settings unavailable'];

  function log(line) {
    out.textContent = (out.textContent === '—' ? '' : out.textContent + '\n') + line;
    out.scrollTop = out.scrollHeight;
    console.log('qr: ' + line);
  }

  function brief(status) {
    return ['prepared', 'showing', 'previewing', 'scanning', 'lightEnabled', 'canChangeCamera']
      .filter(function (k) { return status[k] === '1'; }).join(' ') + ' camera ' + status.currentCamera;
  }

  function scanner(action, args, label) {
    vindara.exec(function (status) {
      if (typeof status === 'object') {
        if (status.prepared === '1' || action === 'show') document.documentElement.classList.add('camera');
        log((label || action) + ' → ' + brief(status));
      } else {
        log((label || action) + ' → ' + JSON.stringify(status));
      }
    }, function (code) {
      log((label || action) + ' failed: ' + code + ' (' + (codes[code] || 'unknown') + ')');
    }, 'QRScanner', action, args || []);
  }

  function on(id, fn) { document.getElementById(id).addEventListener('click', fn); }

  var camera = 0;
  on('qr-prepare', function () { scanner('prepare'); });
  on('qr-show', function () { scanner('show'); });
  on('qr-scan', function () {
    log('scanning…');
    vindara.exec(function (text) { log('scanned: ' + JSON.stringify(text)); },
                 function (code) { log('scan ended: ' + code + ' (' + codes[code] + ')'); }, 'QRScanner', 'scan', []);
  });
  on('qr-cancel', function () { scanner('cancelScan'); });
  on('qr-pause', function () { scanner('pausePreview'); });
  on('qr-resume', function () { scanner('resumePreview'); });
  on('qr-switch', function () {
    camera = camera ? 0 : 1;
    scanner('useCamera', [camera], 'useCamera ' + camera);
  });
  on('qr-light-on', function () { scanner('enableLight'); });
  on('qr-light-off', function () { scanner('disableLight'); });
  on('qr-destroy', function () {
    document.documentElement.classList.remove('camera');
    scanner('destroy');
  });
  on('qr-settings', function () { scanner('openSettings'); });

  vindara.exec(function (status) { log('status → ' + brief(status)); }, function () {}, 'QRScanner', 'getStatus', []);
})();
