var installParams = {"LANG":["en","jp","de"],"DOWNLOAD_URL":"","CHNL":"","EXE_PARAMETERS":"","TYP_URL":""};
