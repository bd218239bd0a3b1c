// Demo: notification action categories, delivered notifications, and the end of their
// background work. A notification arrives through the control channel:
//   build/vindara-ctl SOCKET push examples/demo/push/invite.json
// and reaches the page the next time the categories are registered (the page registers on load,
// when the app comes back to the foreground, and on the button).
(function () {
  'use strict';

  var lastId = null;

  function show(text) {
    document.getElementById('notify-out').textContent = text;
  }

  var options = {
    ios: {
      categories: {
        invite: {
          yes: {callback: 'accept', title: 'Accept', foreground: true},
          no: {callback: 'decline', title: 'Decline', destructive: true},
          maybe: {callback: 'later', title: 'Later'}
        }
      }
    }
  };

  function register() {
    // Never answered, except by a notification that was pending, 0.5 s later; the callback stays.
    vindara.exec(function (note) {
      lastId = note.additionalData && note.additionalData.notificationId;
      show('Delivered:\n' + JSON.stringify(note, null, 2));
      document.getElementById('notify-finish').disabled = lastId === undefined || lastId === null;
    }, function (e) {
      show('error → ' + JSON.stringify(e));
    }, 'Gateway', 'setActionButtons', [options]);
  }

  document.getElementById('notify-register').addEventListener('click', function () {
    register();
    show('Category "invite" registered (Accept, Decline, Later). Waiting for a notification…');
  });

  document.getElementById('notify-finish').addEventListener('click', function () {
    vindara.exec(function () {
      show('finish(' + JSON.stringify(lastId) + ') → OK; its background work ends 0.1 s later');
    }, function (e) {
      show('error → ' + JSON.stringify(e));
    }, 'Gateway', 'finish', [lastId]);
  });

  document.addEventListener('resume', register);
  register();
})();
