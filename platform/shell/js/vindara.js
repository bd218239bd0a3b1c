// The page side of the bridge: vindara.exec posts a command to the native side, and
// vindara.nativeCallback hands the answer to the command's callbacks.
(function () {
  'use strict';
  if (window.vindara) return;

  var callbacks = {};
  var nextId = Math.floor(Math.random() * 1000000000);
  // Each service's name as it starts its callback identifiers (letters, digits, '.', '_', '-').
  var idPrefixes = Object.create(null);

  function toBase64(buffer) {
    var bytes = new Uint8Array(buffer);
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function fromBase64(data) {
    var text = atob(data);
    var bytes = new Uint8Array(text.length);
    for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
    return bytes.buffer;
  }

  function encodeArgument(value) {
    if (value instanceof ArrayBuffer) return { vdrType: 'ArrayBuffer', data: toBase64(value) };
    if (ArrayBuffer.isView(value)) {
      var slice = value.buffer.slice(value.byteOffset, value.byteOffset + value.byteLength);
      return { vdrType: 'ArrayBuffer', data: toBase64(slice) };
    }
    return value;
  }

  // A list of byte values travels as Base64; the page gets the plain list of numbers back.
  // Array.prototype.slice makes the list at its full length at once, where Array.from would grow
  // it step by step (for a large body, twice the time and far more memory).
  function byteList(data) {
    var bytes = typeof Uint8Array.fromBase64 === 'function' ? Uint8Array.fromBase64(data)
                                                              : new Uint8Array(fromBase64(data));
    return Array.prototype.slice.call(bytes);
  }

  // The byte lists and long texts of the large answer being handed to its callback, which came
  // beside its JSON as Uint8Arrays (see nativeCallbackParts).
  var answerParts = null;

  // Replaces, inside objects and lists, every value that `unwrap` turns into another one (it
  // gives undefined for the values it leaves as they are).
  function replaceInside(value, unwrap) {
    if (value === null || typeof value !== 'object') return value;
    var replaced = unwrap(value);
    if (replaced !== undefined) return replaced;
    var keys = Object.keys(value);
    for (var i = 0; i < keys.length; i++) {
      var item = value[keys[i]];
      if (item !== null && typeof item === 'object') value[keys[i]] = replaceInside(item, unwrap);
    }
    return value;
  }

  // A wrapped byte list as its list of numbers.
  function unwrapByteList(value) {
    if (value.vdrType !== 'ByteList') return undefined;
    if (typeof value.data === 'string') return byteList(value.data);
    if (answerParts && answerParts[value.part] instanceof Uint8Array) {
      return Array.prototype.slice.call(answerParts[value.part]);
    }
    return undefined;
  }

  // A long text that came as a part, {vdrType: 'Text', part: N}, as the text (the part's UTF-8
  // bytes decoded).
  function unwrapText(value) {
    if (value.vdrType !== 'Text' || !(answerParts[value.part] instanceof Uint8Array)) return undefined;
    return new TextDecoder().decode(answerParts[value.part]);
  }

  function decodeMessage(message) {
    if (answerParts) message = replaceInside(message, unwrapText);
    if (message === null || typeof message !== 'object') return message;
    if (message.vdrType === 'ArrayBuffer') return fromBase64(message.data);
    if (message.vdrType === 'MultiPart') return message.messages.map(decodeMessage);
    return replaceInside(message, unwrapByteList);
  }

  var vindara = {
    // Calls `action` of `service` with `args`; `success` or `fail` gets the answer.
    exec: function (success, fail, service, action, args) {
      var callbackId = null;
      if (typeof success === 'function' || typeof fail === 'function') {
        var name = String(service);
        var prefix = idPrefixes[name];
        if (prefix === undefined) prefix = idPrefixes[name] = name.replace(/[^A-Za-z0-9._-]/g, '');
        callbackId = prefix + (nextId++);
        callbacks[callbackId] = { success: success, fail: fail };
      }
      var list = Array.prototype.map.call(args || [], encodeArgument);
      window.webkit.messageHandlers.vindara.postMessage([callbackId, service, action, list]);
    },

    // Called by the native side with the answer to a command.
    nativeCallback: function (callbackId, status, message, keepCallback, debug) {
      var entry = callbacks[callbackId];
      if (!entry) return;
      try {
        var value = decodeMessage(message);
        var isMultipart = !!(message && message.vdrType === 'MultiPart');
        if (status === 1) {
          if (typeof entry.success === 'function') {
            if (isMultipart) entry.success.apply(null, value); else entry.success(value);
          }
        } else if (status !== 0) {
          if (typeof entry.fail === 'function') {
            if (isMultipart) entry.fail.apply(null, value); else entry.fail(value);
          }
        }
      } catch (e) {
        console.error('Error in callback ' + callbackId + ': ' + e);
      } finally {
        if (!keepCallback) delete callbacks[callbackId];
      }
    },

    // Called by the program's web-process extension with one large answer, [callbackId, status,
    // message, keepCallback], whose byte lists {vdrType: 'ByteList', part: N} and long texts
    // {vdrType: 'Text', part: N} (as UTF-8) are parts[N].
    nativeCallbackParts: function (answer, parts) {
      answerParts = parts;
      try {
        vindara.nativeCallbacks([answer]);
      } finally {
        answerParts = null;
      }
    },

    // Called by the native side with several answers at once, each [callbackId, status, message,
    // keepCallback]: handed to nativeCallback one by one, in order.
    nativeCallbacks: function (answers) {
      for (var i = 0; i < answers.length; i++) {
        var answer = answers[i];
        try {
          vindara.nativeCallback(answer[0], answer[1], answer[2], answer[3], 0);
        } catch (e) {
          console.error('Error in callback ' + answer[0] + ': ' + e);
        }
      }
    },

    // Application lifecycle events: resign, active, pause, resume.
    fireDocumentEvent: function (type) {
      var event = document.createEvent('Events');
      event.initEvent(type, false, false);
      document.dispatchEvent(event);
    }
  };

  Object.defineProperty(window, 'vindara', { value: vindara, writable: false, configurable: false });
})();
