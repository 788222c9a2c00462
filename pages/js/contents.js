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

// What the status line says for the step, with the percentage where the
// step has one.
function statusText(percent) {
  if (step === 'install') return text('installingText');
  var label = text(step === 'download' ? 'downloadingText' : 'extractingText');
  return fillIn(label, function (name) {
    return name === 'percent' ? String(percent) : '';
  });
}

// Texts are written only when they change, so that a screen reader hears the
// live status line once per change, not at every look.
function setText(id, value) {
  var element = document.getElementById(id);
  if (element.textContent !== value) element.textContent = value;
}

function showProgress() {
  var percent = Math.floor(Math.min(100, Math.max(0, percentDone() || 0)));
  var status = statusText(percent);
  setText('status', status);
  setText('rate', step === 'download' ? rateText(Date.now()) : '');
  var length = Math.max(2 * kCapWidth, Math.round((kBarWidth * percent) / 100));
  var middle = length - 2 * kCapWidth;
  var progress = document.getElementById('progress');
  progress.classList.toggle('started', percent > 0);
  progress.setAttribute('aria-valuenow', String(percent));
  // Named by the status line's own words, in the page's language.
  if (progress.getAttribute('aria-label') !== status) progress.setAttribute('aria-label', status);
  document.getElementById('progress-value').style.width = middle + 'px';
  document.getElementById('progress-head').style.left = kCapWidth + middle + 'px';
}

// Speed and time left, from downloadCurrent as the page sees it over the last
// few seconds: an average over a window of kRateWindowMs, so that single
// looks do not make it jump, and nothing until the window spans kRateLeastMs.
// The first look that sees the count move is not counted: on a resumed
// download it holds the quick check of the blocks already on disk.
var kRateWindowMs = 5000;
var kRateLeastMs = 2000;
var rateSamples = [];
var rateMoved = false;

function sampleDownload(now, current) {
  var last = rateSamples[rateSamples.length - 1];
  // A count that goes back is a new attempt: the old window says nothing
  // about it.
  if (last && current < last.bytes) {
    rateSamples = [];
    rateMoved = false;
    last = undefined;
  }
  if (last && !rateMoved && current > last.bytes) {
    rateMoved = true;
    rateSamples = [];
  }
  rateSamples.push({ time: now, bytes: current });
  while (rateSamples.length > 2 && now - rateSamples[1].time >= kRateWindowMs) rateSamples.shift();
}

// Bytes a second over the window, or 0 while there is no sensible estimate.
function downloadRate() {
  if (rateSamples.length < 2) return 0;
  var first = rateSamples[0];
  var last = rateSamples[rateSamples.length - 1];
  var span = last.time - first.time;
  if (!rateMoved || span < kRateLeastMs || last.bytes <= first.bytes) return 0;
  return ((last.bytes - first.bytes) * 1000) / span;
}

// "12.4 MB/s" (megabytes of 10^6 bytes, one decimal) or "850 kB/s".
function speedText(rate) {
  var mega = rate >= 1e6;
  var value = mega ? (rate / 1e6).toFixed(1) : String(Math.max(1, Math.round(rate / 1e3)));
  return fillIn(text(mega ? 'megabytesPerSecond' : 'kilobytesPerSecond'), function (name) {
    return name === 'value' ? value.replace('.', text('decimalSeparator')) : '';
  });
}

// Rounded so that it reads as an estimate: seconds in fives below a minute,
// then whole minutes, then whole hours from an hour and a half on.
function timeLeftText(seconds) {
  var key;
  var count;
  if (seconds < 55) {
    key = 'secondsLeft';
    count = Math.max(5, Math.ceil(seconds / 5) * 5);
  } else if (seconds < 90) {
    key = 'oneMinuteLeft';
    count = 1;
  } else if (seconds < 90 * 60) {
    key = 'minutesLeft';
    count = Math.round(seconds / 60);
  } else {
    key = 'hoursLeft';
    count = Math.round(seconds / 3600);
  }
  return fillIn(text(key), function (name) {
    return name === 'count' ? String(count) : '';
  });
}

function rateText(now) {
  var total = count('downloadTotal');
  var current = count('downloadCurrent');
  sampleDownload(now, current);
  var rate = downloadRate();
  if (rate <= 0 || total <= 1 || current >= total) return '';
  return fillIn(text('rateText'), function (name) {
    if (name === 'speed') return speedText(rate);
    if (name === 'timeLeft') return timeLeftText((total - current) / rate);
    return '';
  });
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
    startInstall(onInstalled);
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

// Setup is started once no question is open: a question's answer may still
// end the run. Cancel goes away with its start, since setup then runs as
// root, beyond what this page can stop, and ends with a status of its own.
var questionOpen = false;
var installWaiting = null;

function startInstall(onInstalled) {
  if (questionOpen) {
    installWaiting = onInstalled;
    return;
  }
  document.getElementById('cancel').hidden = true;
  showProgress();
  appExternal.install(installParams.EXE_PARAMETERS, onInstalled);
}

// Cancel asks first. Yes ends the run as a cancelled installation: the
// window closes, which stops the download or the unpacking; the launcher and
// the package stay, so that the person can continue later. While the box is
// up the program goes on, and a step that ends meanwhile calls its function
// from inside this call.
function onCancel() {
  if (questionOpen) return;
  questionOpen = true;
  var question = fillIn(text('cancelQuestion'), function (name) {
    return name === 'shortcut' ? text('shortcut') : '';
  });
  var yes = false;
  try {
    yes = appExternal.askQuestion(question, text('cancelCaption'), text('cancelYes'), text('cancelNo'));
  } finally {
    questionOpen = false;
  }
  if (yes) {
    appExternal.setInstallStatus(3);
    appExternal.closeWindow();
    return;
  }
  if (installWaiting) {
    var onInstalled = installWaiting;
    installWaiting = null;
    startInstall(onInstalled);
  }
}

// The window has no frame: the close button minimises it, and a press on
// the panel moves it as a title bar would. Buttons are named in the page's
// language for screen readers; their own press handling gives Enter and
// Space.
function connectWindowHandles() {
  var close = document.getElementById('close');
  close.setAttribute('aria-label', text('minimizeText'));
  close.title = text('minimizeText');
  close.addEventListener('click', function () {
    appExternal.hideWindow();
  });
  var cancel = document.getElementById('cancel');
  cancel.textContent = text('cancelText');
  cancel.addEventListener('click', onCancel);
  ['background', 'branding'].forEach(function (id) {
    document.getElementById(id).addEventListener('mousedown', function (event) {
      if (event.button !== 0) return;
      event.preventDefault();
      appExternal.dragWindow();
    });
  });
}

// The page's language for a screen reader's voice: the language table's
// codes are mostly the standard ones, but not all.
var kStandardLanguageCodes = { jp: 'ja', tw: 'zh-TW' };

function htmlLanguage() {
  var code = property('lang');
  if (!(code in stubParams.mui)) code = installParams.LANG[0];
  return kStandardLanguageCodes[code] || code;
}

function onDownloadPage() {
  appExternal.disableCloseWindow(true);
  window.addEventListener('unload', function () {
    appExternal.disableCloseWindow(false);
  });
  document.documentElement.lang = htmlLanguage();
  document.getElementById('product').textContent = stubParams.name;
  connectWindowHandles();
  appExternal.setInstallStatus(2);
  showProgress();
  setInterval(showProgress, 400);
  appExternal.download(fillIn(installParams.DOWNLOAD_URL, property), onDownloaded);
}
