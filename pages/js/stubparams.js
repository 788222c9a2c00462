var stubParams = {
  "name": "Ostrel Pro",
  "mui": {
    "en": {
      "shortcut": "Continue Installation",
      "errorMessageText": "The installation could not be completed. Please try again later.",
      "diskfullMessageText": "There is not enough space on the disk.",
      "errorText": "Error",
      "noNetwork": "There is no internet connection. Please check your connection and try again.",
      "networkProblem": "The download failed because of a network problem. Please try again later.",
      "informationText": "Information",
      "not64bitOs": "This product needs a 64-bit system.",
      "osRequirements": "This product needs a newer system: kernel ${minimum} or later.",
      "downloadingText": "Downloading\u2026 ${percent}%",
      "extractingText": "Unpacking\u2026 ${percent}%"
    },
    "jp": {
      "shortcut": "インストールの続行",
      "errorMessageText": "インストールを完了できませんでした。しばらくしてからもう一度お試しください。",
      "diskfullMessageText": "ディスクの空き容量が不足しています。",
      "errorText": "エラー",
      "noNetwork": "インターネットに接続されていません。接続を確認してから、もう一度お試しください。",
      "networkProblem": "ネットワークの問題により、ダウンロードに失敗しました。しばらくしてからもう一度お試しください。",
      "informationText": "情報",
      "not64bitOs": "この製品には 64 ビットのシステムが必要です。",
      "osRequirements": "この製品には新しいシステムが必要です (カーネル ${minimum} 以降)。",
      "downloadingText": "ダウンロードしています\u2026 ${percent}%",
      "extractingText": "展開しています\u2026 ${percent}%"
    },
    "de": {
      "shortcut": "Installation fortsetzen",
      "errorMessageText": "Die Installation konnte nicht abgeschlossen werden. Bitte versuchen Sie es später erneut.",
      "diskfullMessageText": "Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden.",
      "errorText": "Fehler",
      "noNetwork": "Es besteht keine Internetverbindung. Bitte prüfen Sie die Verbindung und versuchen Sie es erneut.",
      "networkProblem": "Der Download ist wegen eines Netzwerkproblems fehlgeschlagen. Bitte versuchen Sie es später erneut.",
      "informationText": "Information",
      "not64bitOs": "Dieses Produkt benötigt ein 64-Bit-System.",
      "osRequirements": "Dieses Produkt benötigt ein neueres System: Kernel ${minimum} oder neuer.",
      "downloadingText": "Wird heruntergeladen\u2026 ${percent} %",
      "extractingText": "Wird entpackt\u2026 ${percent} %"
    }
  }
};
