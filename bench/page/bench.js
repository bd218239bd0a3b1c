// The benchmark page, the same in the container and in the bare program (bench/RawWebView.cpp).
// In the container, calls go through vindara.exec; in the bare program, through the message
// handler "raw", answered by cb(id, value) (with the parameter bridgeShape, the bare program is sent
// the container's message shape, [callbackId, service, action, [arguments]]). Results go to
// standard error as console lines:
//   bench:loaded          the page has loaded (the start-up rows stop the clock here)
//   bench:step NAME       the page waits at NAME until the runner lets it go (GET /step?NAME)
//   bench:result {json}   the figures of the row
//   bench:error text      the row failed
(function () {
  'use strict';
  var P = window.BENCH || {};
  var raw = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.raw);

  function report(text) {
    if (raw) window.webkit.messageHandlers.raw.postMessage(['report', text]);
    else console.log(text);
  }
  function fail(what) { report('bench:error ' + what); }

  var pending = {};
  var nextId = 1;
  window.cb = function (id, value) {
    var done = pending[id];
    delete pending[id];
    if (done) done(value);
  };

  function echo(argument, done) {
    if (raw && P.bridgeShape) {
      // The bare program, sent the message the container's bridge sends for the same call.
      var name = 'Echo' + (nextId++);
      pending[name] = done;
      window.webkit.messageHandlers.raw.postMessage([name, 'Echo', 'echo', [argument]]);
    } else if (raw) {
      var id = nextId++;
      pending[id] = done;
      window.webkit.messageHandlers.raw.postMessage([id, argument]);
    } else {
      vindara.exec(done, function (e) { fail('echo ' + e); }, 'Echo', 'echo', [argument]);
    }
  }

  function gateway(action, args, done) {
    vindara.exec(done, function (e) { fail(action + ' ' + JSON.stringify(e)); }, 'Gateway', action, args);
  }

  function now() { return performance.now(); }

  // Calls one(done) n times, each after the previous one has answered; then done(seconds).
  function sequential(n, one, done) {
    var i = 0;
    var start = now();
    function next() {
      if (i++ === n) return done((now() - start) / 1000);
      one(next);
    }
    next();
  }

  // Waits until the runner lets the page go on.
  function step(name, done) {
    report('bench:step ' + name);
    fetch(P.server + '/step?' + name, {cache: 'no-store'}).then(function (r) { return r.text(); })
      .then(function () { done(); }, function (e) { fail('step ' + e); });
  }

  function text(length) {
    var s = '';
    while (s.length < length) s += 'abcdefghijklmnopqrstuvwxyz0123456789';
    return s.slice(0, length);
  }

  var rows = {
    // Sequential echo calls of one argument: calls per second.
    echo: function (finish) {
      var argument = text(P.size);
      sequential(P.warmup, function (next) { echo(argument, next); }, function () {
        sequential(P.n, function (next) {
          echo(argument, function (value) {
            if (value !== argument) return fail('echo answered another value');
            next();
          });
        }, function (seconds) { finish({rate: P.n / seconds}); });
      });
    },

    // n calls fired at once: completions per second.
    burst: function (finish) {
      var argument = text(P.size);
      sequential(P.warmup, function (next) { echo(argument, next); }, function () {
        var left = P.n;
        var start = now();
        for (var i = 0; i < P.n; ++i) {
          echo(argument, function () {
            if (--left === 0) finish({rate: P.n / ((now() - start) / 1000)});
          });
        }
      });
    },

    // The gateway's get against the page's own fetch() of the same address, in turn.
    gatewayHttp: function (finish) {
      var url = P.server + '/body?size=' + P.size;
      function viaGateway(next) {
        gateway('get', [url, '[]'], function (answer) {
          if (!answer || answer.body === undefined || answer.body.length !== P.size) return fail('short body');
          next();
        });
      }
      function viaFetch(next) {
        fetch(url, {cache: 'no-store'}).then(function (r) { return r.text(); }).then(function (body) {
          if (body.length !== P.size) return fail('short body');
          next();
        }, function (e) { fail('fetch ' + e); });
      }
      sequential(P.warmup, viaGateway, function () {
        sequential(P.warmup, viaFetch, function () {
          var result = {};
          var first = P.fetchFirst ? viaFetch : viaGateway;
          var second = P.fetchFirst ? viaGateway : viaFetch;
          sequential(P.n, first, function (a) {
            sequential(P.n, second, function (b) {
              result.gateway = P.n / (P.fetchFirst ? b : a);
              result.fetch = P.n / (P.fetchFirst ? a : b);
              finish(result);
            });
          });
        });
      });
    },

    // The gateway's get over HTTPS with the server's certificate pinned.
    gatewayHttps: function (finish) {
      var url = P.tlsServer + '/body?size=' + P.size;
      var pins = JSON.stringify([P.pin]);
      function one(next) {
        gateway('get', [url, pins, 'SHA256'], function (answer) {
          if (!answer || answer.body === undefined || answer.body.length !== P.size) return fail('short body');
          next();
        });
      }
      sequential(P.warmup, one, function () {
        sequential(P.n, one, function (seconds) { finish({rate: P.n / seconds}); });
      });
    },

    // A large body through the gateway in text form (get) or as a list of bytes (req with
    // returnBuffer); the runner reads the processes' peak memory between the steps. The list
    // form is timed against the page's own fetch() of the same bytes turned into a list.
    body: function (finish) {
      var path = '/body?size=' + P.size + (P.list ? '&binary=1' : '');
      var result = {};
      function request(path, received) {
        if (P.list) {
          var address = P.server.replace(/^http:\/\//, '').split(':');
          gateway('req', [JSON.stringify({method: 'GET', host: address[0], port: address[1], path: path,
                                          returnBuffer: true}), '[]'], received);
        } else {
          gateway('get', [P.server + path, '[]'], received);
        }
      }
      // A first, smaller body of the same form and a first step, so that what the page and the
      // processes set up once (the paths of a large answer, the step's fetch) is not counted.
      var warmPath = '/body?size=' + 100 * 1024 + (P.list ? '&binary=1' : '');
      request(warmPath, function () { step('warm', function () { step('before', measure); }); });
      function measure() {
        var start = now();
        function received(answer) {
          result.seconds = (now() - start) / 1000;
          var length = answer && answer.body ? answer.body.length : -1;
          if (length !== P.size) return fail('body of ' + length + ' bytes');
          answer = null;
          step('after', function () {
            if (!P.list) return finish(result);
            var start2 = now();
            fetch(P.server + path, {cache: 'no-store'}).then(function (r) { return r.arrayBuffer(); })
              .then(function (buffer) {
                var list = Array.from(new Uint8Array(buffer));
                result.fetchSeconds = (now() - start2) / 1000;
                if (list.length !== P.size) return fail('fetched ' + list.length + ' bytes');
                finish(result);
              }, function (e) { fail('fetch ' + e); });
          });
        }
        request(path, received);
      }
    }
  };

  window.addEventListener('load', function () {
    report('bench:loaded');
    var row = rows[P.row];
    if (!row) return;
    // Let the load's own work settle before measuring.
    setTimeout(function () {
      try {
        row(function (result) { report('bench:result ' + JSON.stringify(result)); });
      } catch (e) {
        fail(String(e));
      }
    }, 0);
  });
})();
