// window.external as the installer gives its pages, for a browser that has
// none: bench/memory.sh puts this in place of js/external.js in the copy of
// the page set that MiniBrowser shows, so that Download.html runs there as
// it runs in the installer: every method answers (and does nothing), the
// properties are those of a 64-bit system in English, and download() makes
// the counts grow at the rate the installer's package server sends.
// @TOTAL_BYTES@ and @BYTES_PER_SECOND@ are filled in by the script.
var appExternal = (function () {
  var totalBytes = @TOTAL_BYTES@;
  var bytesPerSecond = @BYTES_PER_SECOND@;
  var started = null;
  var properties = { lang: 'en', osVersion: '6.1', osbits: '64', extractProgress: '0' };
  var own = {
    getProperty: function (name) {
      var sent = started === null ? 0 : Math.min(totalBytes, ((Date.now() - started) * bytesPerSecond) / 1000);
      if (name === 'downloadTotal') return String(started === null ? 0 : totalBytes);
      if (name === 'downloadCurrent') return String(Math.floor(sent));
      return name in properties ? properties[name] : '';
    },
    download: function () {
      started = Date.now();
    }
  };
  return new Proxy(own, {
    get: function (target, name) {
      return name in target ? target[name] : function () {};
    }
  });
})();
