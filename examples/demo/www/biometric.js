// Demo page, biometric section: availability, authentication, and a secret behind the prompt.
(function () {
  'use strict';

  var out = document.getElementById('bio-out');

  function call(action, args) {
    return new Promise(function (resolve, reject) {
      vindara.exec(resolve, reject, 'Biometric', action, args);
    });
  }

  function show(label, promise) {
    out.textContent = label + ' …';
    promise
      .then(function (v) { out.textContent = label + ' → ' + JSON.stringify(v); })
      .catch(function (e) { out.textContent = label + ' failed → ' + JSON.stringify(e); });
  }

  function on(id, handler) {
    document.getElementById(id).addEventListener('click', handler);
  }

  on('bio-available', function () {
    Promise.all([
      call('isAvailable', []).then(String, function (e) { return 'no: ' + JSON.stringify(e); }),
      call('isAvailable', [{ allowBackup: true }]).then(String, function (e) { return 'no: ' + JSON.stringify(e); })
    ]).then(function (kinds) {
      out.textContent = 'biometry: ' + kinds[0] + '\nbiometry or passcode: ' + kinds[1];
    });
  });

  on('bio-auth', function () {
    show('authenticate', call('authenticate', [{
      disableBackup: false, fallbackButtonTitle: 'Use passcode', description: 'Confirm it is you'
    }]));
  });

  on('bio-auth-only', function () {
    show('authenticate (biometry only)', call('authenticate', [{
      disableBackup: true, description: 'Confirm it is you, without a passcode'
    }]));
  });

  on('bio-store', function () {
    var secret = document.getElementById('bio-secret').value;
    var invalidate = document.getElementById('bio-enrollment').checked;
    show('store', call('registerBiometricSecret', [{ secret: secret, invalidateOnEnrollment: invalidate }]));
  });

  on('bio-load', function () {
    out.textContent = 'reading …';
    call('loadBiometricSecret', [{ description: 'Unlock the demo secret' }])
      .then(function (secret) {
        out.textContent = 'the secret (' + secret.length + ' characters): ' + secret;
      })
      .catch(function (e) { out.textContent = 'read failed → ' + JSON.stringify(e); });
  });
}());
