// The installer's two pages. Load.html checks the system and prepares the
// window, then Download.html downloads, unpacks and installs the product,
// showing how far it got. Settings come from installParams and texts from
// stubParams; the program is reached through appExternal.
'use strict';

// Every ${name} in text becomes lookup(name).
function fillIn(text, lookup) {
  return String(text).replace(/\$\{([^}]*)\}/g, function (whole, name) {
    return lookup(name);
  });
}

function property(name) {
  return appExternal.getProperty(name);
}

// The program picks the language from the page set's own list; the first of
// that list stands in when no language was picked (a page shown on its own).
function text(key) {
  var mui = stubParams.mui;
  return (mui[property('lang')] || mui[installParams.LANG[0]])[key];
}

// "6.10" is 6 and 10: kernel versions compare number by number, so 6.10 is
// above 6.9. A version that cannot be read counts as too old.
function versionNumbers(version) {
  var parts = /^(\d+)(?:\.(\d+))?/.exec(String(version));
  return parts ? [Number(parts[1]), Number(parts[2] || 0)] : [0, 0];
}

function isAtLeast(version, minimum) {
  var have = versionNumbers(version);
  var need = versionNumbers(minimum);
  return have[0] !== need[0] ? have[0] > need[0] : have[1] >= need[1];
}

// The text that says why this system cannot take the product, or null.
function environmentProblem() {
  if (!isAtLeast(property('osVersion'), installParams.MIN_OS_VERSION)) {
    return fillIn(text('osRequirements'), function (name) {
      return name === 'minimum' ? installParams.MIN_OS_VERSION : '';
    });
  }
  if (property('osbits') !== '64') return text('not64bitOs');
  return null;
}

function onLoadPage() {
  var problem = environmentProblem();
  if (problem) {
    appExternal.messageBox(problem, text('informationText'));
    appExternal.setInstallStatus(4);
    appExternal.closeWindow();
    return;
  }
  appExternal.setInstallStatus(0);
  if (openedInstalledProduct()) return;
  appExternal.manageShortcut(text('shortcut'), true);
  appExternal.setWindowSize(651, 414);
  appExternal.setWindowTransparent();
  appExternal.setChannel(installParams.CHNL);
  window.location.href = 'Download.html';
}

// A product that is installed already is offered to be opened instead of
// installed again. True when the person chose to open it: the run ends
// there, reported as not started.
function openedInstalledProduct() {
  var version = property('installedVersion');
  if (!version) return false;
  var question = fillIn(text('installedQuestion'), function (name) {
    if (name === 'product') return stubParams.name;
    return name === 'version' ? version : '';
  });
  if (!appExternal.askQuestion(question, text('informationText'), text('openProduct'), text('reinstallProduct'))) {
    return false;
  }
  appExternal.openInstalledProduct();
  appExternal.closeWindow();
  return true;
}

// What Download.html is doing: 'download', then 'extract', then 'install'.
var step = 'download';

// Counts arrive as the low 32 bits of a signed number: read them unsigned,
// so that a package between 2 and 4 GiB still shows its progress.
function count(name) {
  return Number(property(name)) >>> 0;
}

function percentDone() {
  if (step === 'download') {
    var total = count('downloadTotal');
    return total > 0 ? (count('downloadCurrent') * 100) / total : 0;
  }
  if (step === 'extract') return Number(property('extractProgress'));
  return 100;
}

// The bar's value is its left end, a stretched column and its head; the two
// rounded pieces are the bar's shortest length.
var kBarWidth = 440;
var kCapWidth = 5;

function showProgress() {
  var percent = Math.floor(Math.min(100, Math.max(0, percentDone() || 0)));
  var label = text(step === 'download' ? 'downloadingText' : 'extractingText');
  document.getElementById('status').textContent = fillIn(label, function (name) {
    return name === 'percent' ? String(percent) : '';
  });
  var length = Math.max(2 * kCapWidth, Math.round((kBarWidth * percent) / 100));
  var middle = length - 2 * kCapWidth;
  document.getElementById('progress').classList.toggle('started', percent > 0);
  document.getElementById('progress-value').style.width = middle + 'px';
  document.getElementById('progress-head').style.left = kCapWidth + middle + 'px';
}

// Every failure ends the run: its text, then the window closes. A text may
// name the desktop launcher that continues the installation.
function failWith(key) {
  var message = fillIn(text(key), function (name) {
    return name === 'shortcut' ? text('shortcut') : '';
  });
  appExternal.messageBox(message, text('errorText'));
  appExternal.closeWindow();
}

// The text for the reason the program gives after a failed step
// (getProperty('failureReason')), or null when it gives none it knows.
var kReasonTexts = {
  notFound: 'packageNotFound',
  refused: 'packageRefused',
  diskFull: 'diskfullMessageText',
  noNetwork: 'noNetwork',
  serverLost: 'serverLost',
  setupFailed: 'setupFailed',
  authRefused: 'authRefused',
  noAuthAgent: 'noAuthAgent'
};

function reasonText() {
  var reason = String(property('failureReason') || '');
  return Object.prototype.hasOwnProperty.call(kReasonTexts, reason) ? kReasonTexts[reason] : null;
}

function onDownloaded(code) {
  if (code === 0) {
    setTimeout(extract, 1000);
  } else if (code === 3) {
    failWith('diskfullMessageText');
  } else {
    failWith(reasonText() || (code === 5 ? 'noNetwork' : 'networkProblem'));
  }
}

function extract() {
  step = 'extract';
  showProgress();
  appExternal.extract(onExtracted);
}

function onExtracted(code) {
  if (code === 0) {
    step = 'install';
    showProgress();
    appExternal.install(installParams.EXE_PARAMETERS, onInstalled);
  } else if (code === 2) {
    failWith('diskfullMessageText');
  } else {
    failWith('errorMessageText');
  }
}

// A failed setup keeps the error status reported before the download, and
// says why when the program knows.
function onInstalled(code) {
  if (code === 0) {
    appExternal.setInstallStatus(1);
    appExternal.manageShortcut(text('shortcut'), false);
    if (installParams.TYP_URL) appExternal.openPage(fillIn(installParams.TYP_URL, property));
    appExternal.startRegApps();
  } else if (code === 2 || code === 4) {
    appExternal.setInstallStatus(3);
  } else if (reasonText()) {
    failWith(reasonText());
    return;
  }
  appExternal.closeWindow();
}

// The window has no frame: the close picture minimises it, and a press on
// the panel moves it as a title bar would.
function connectWindowHandles() {
  document.getElementById('close').addEventListener('click', function () {
    appExternal.hideWindow();
  });
  ['background', 'branding'].forEach(function (id) {
    document.getElementById(id).addEventListener('mousedown', function (event) {
      if (event.button !== 0) return;
      event.preventDefault();
      appExternal.dragWindow();
    });
  });
}

function onDownloadPage() {
  appExternal.disableCloseWindow(true);
  window.addEventListener('unload', function () {
    appExternal.disableCloseWindow(false);
  });
  document.getElementById('product').textContent = stubParams.name;
  connectWindowHandles();
  appExternal.setInstallStatus(2);
  showProgress();
  setInterval(showProgress, 400);
  appExternal.download(fillIn(installParams.DOWNLOAD_URL, property), onDownloaded);
}
