// Demo page: the clipboard guard.
(function () {
  'use strict';

  function show(text) {
    document.getElementById('clip-out').textContent = text;
  }

  function guard(action) {
    vindara.exec(function (message) { show(action + ' → ' + message); },
                 function (message) { show(action + ' → error: ' + message); },
                 'ClipboardGuard', action, []);
  }

  document.getElementById('clip-copy').addEventListener('click', function () {
    var field = document.getElementById('clip-text');
    field.select();
    var copied = document.execCommand('copy');
    show(copied ? 'Copied "' + field.value + '". Now switch to another window and paste.'
                : 'Copying was refused; select the text and press Ctrl+C.');
  });
  document.getElementById('clip-start').addEventListener('click', function () { guard('start'); });
  document.getElementById('clip-stop').addEventListener('click', function () { guard('stop'); });
})();
