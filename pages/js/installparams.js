var installParams = {
  "LANG": ["en", "jp", "de"],
  "DOWNLOAD_URL": "https://downloads.example.com/ostrel/${lang}/OstrelPro-${osbits}.zip",
  "CHNL": "web",
  "EXE_PARAMETERS": "--silent --log $LOGFILE$ --stub $STUBPATH$ LAUNCHONEXIT=\\Ostrel\\Installer\\$GUID$\\LaunchOnExit",
  "TYP_URL": "https://www.example.com/ostrel/thank-you?lang=${lang}",
  "MIN_OS_VERSION": "5.10",
  "VISIBLE_IN_WEB": "1",
  "UPDATE_STUB_URL": "",
  "PRODUCT_FILE_NAME": "OstrelPro-${osbits}.zip",
  "EXE_NOTES": "",
  "STUB": "1.0.55.1"
};
