<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Update.Check">
        <source>Update.Check</source>
        <translation>檢查更新</translation>
    </message>
    <message id="Update.CheckFailed">
        <source>Update.CheckFailed</source>
        <translation>無法檢查更新</translation>
    </message>
    <message id="Update.Checking">
        <source>Update.Checking</source>
        <translation>正在檢查…</translation>
    </message>
    <message id="Update.Download">
        <source>Update.Download</source>
        <translation>下載</translation>
    </message>
    <message id="Update.DownloadFailed">
        <source>Update.DownloadFailed</source>
        <translation>下載失敗</translation>
    </message>
    <message id="Update.NewVersion">
        <source>Update.NewVersion</source>
        <translation>新版本</translation>
    </message>
    <message id="Update.SavedToDownloads">
        <source>Update.SavedToDownloads</source>
        <translation>已儲存至您的「下載」資料夾</translation>
    </message>
    <message id="Update.ShowInFinder">
        <source>Update.ShowInFinder</source>
        <translation>在資料夾中顯示</translation>
    </message>
    <message id="Update.UpToDate">
        <source>Update.UpToDate</source>
        <translation>已是最新版本</translation>
    </message>
</context>
</TS>
