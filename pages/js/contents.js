// Placeholder page logic: the installation pages come with the installer
// interface; until then the pages only show that they were loaded.
function onLoadPage() {}
function onDownloadPage() {}
