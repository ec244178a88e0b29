<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Update.Check">
        <source>Update.Check</source>
        <translation>Check for updates</translation>
    </message>
    <message id="Update.CheckFailed">
        <source>Update.CheckFailed</source>
        <translation>Could not check for updates</translation>
    </message>
    <message id="Update.Checking">
        <source>Update.Checking</source>
        <translation>Checking…</translation>
    </message>
    <message id="Update.Download">
        <source>Update.Download</source>
        <translation>Download</translation>
    </message>
    <message id="Update.DownloadFailed">
        <source>Update.DownloadFailed</source>
        <translation>Download failed</translation>
    </message>
    <message id="Update.NewVersion">
        <source>Update.NewVersion</source>
        <translation>Update</translation>
    </message>
    <message id="Update.SavedToDownloads">
        <source>Update.SavedToDownloads</source>
        <translation>Saved to your Downloads folder</translation>
    </message>
    <message id="Update.ShowInFinder">
        <source>Update.ShowInFinder</source>
        <translation>Show in folder</translation>
    </message>
    <message id="Update.UpToDate">
        <source>Update.UpToDate</source>
        <translation>Up to date</translation>
    </message>
</context>
</TS>
