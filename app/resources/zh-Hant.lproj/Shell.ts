<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Sidebar.Devices">
        <source>Sidebar.Devices</source>
        <translation>安全金鑰</translation>
    </message>
    <message id="Sidebar.Refresh">
        <source>Sidebar.Refresh</source>
        <translation>重新整理</translation>
    </message>
    <message id="Sidebar.Empty">
        <source>Sidebar.Empty</source>
        <translation>尚未連接安全金鑰。插入 Tavix 金鑰即可開始管理。</translation>
    </message>
    <message id="Sidebar.CoreFailed">
        <source>Sidebar.CoreFailed</source>
        <translation>無法啟動金鑰程式庫，因此無法列出金鑰。
設定檔：%1
libfido2 資料夾：%2
原因已寫入程式的錯誤輸出。</translation>
    </message>
    <message id="Sidebar.CoreFailedNoSettings">
        <source>Sidebar.CoreFailedNoSettings</source>
        <translation>無法啟動金鑰程式庫，因此無法列出金鑰。
libfido2 資料夾：%1
原因已寫入程式的錯誤輸出。</translation>
    </message>
    <message id="Sidebar.CoreFailedEmptySettingsVariable">
        <source>Sidebar.CoreFailedEmptySettingsVariable</source>
        <translation>無法啟動金鑰程式庫，因此無法列出金鑰。
TAVIX_CORE_SETTINGS 已設定但為空值，因此未指定任何設定檔。
libfido2 資料夾：%1
原因已寫入程式的錯誤輸出。</translation>
    </message>
    <message id="Status.Scanning">
        <source>Status.Scanning</source>
        <translation>正在搜尋金鑰…</translation>
    </message>
    <message id="Status.Connected">
        <source>Status.Connected</source>
        <translation>已連接的金鑰：%1</translation>
    </message>
    <message id="Status.NoDevices">
        <source>Status.NoDevices</source>
        <translation>沒有已連接的金鑰</translation>
    </message>
    <message id="Status.CoreFailed">
        <source>Status.CoreFailed</source>
        <translation>金鑰程式庫未啟動</translation>
    </message>
    <message id="Theme.Toggle">
        <source>Theme.Toggle</source>
        <translation>切換淺色與深色外觀</translation>
    </message>
    <message id="Tab.DeviceInfo">
        <source>Tab.DeviceInfo</source>
        <translation>裝置資訊</translation>
    </message>
    <message id="Tab.Pin">
        <source>Tab.Pin</source>
        <translation>PIN 碼</translation>
    </message>
    <message id="Tab.Reset">
        <source>Tab.Reset</source>
        <translation>恢復原廠設定</translation>
    </message>
    <message id="Detail.NoSelection">
        <source>Detail.NoSelection</source>
        <translation>請在清單中選擇一把安全金鑰。</translation>
    </message>
    <message id="DeviceInfo.Path">
        <source>DeviceInfo.Path</source>
        <translation>裝置路徑</translation>
    </message>
    <message id="DeviceInfo.Manufacturer">
        <source>DeviceInfo.Manufacturer</source>
        <translation>製造商</translation>
    </message>
    <message id="DeviceInfo.HasPin">
        <source>DeviceInfo.HasPin</source>
        <translation>已設定 PIN 碼</translation>
    </message>
    <message id="Menu.File">
        <source>Menu.File</source>
        <translation>檔案(&amp;F)</translation>
    </message>
    <message id="Menu.Help">
        <source>Menu.Help</source>
        <translation>說明(&amp;H)</translation>
    </message>
    <message id="Menu.Quit">
        <source>Menu.Quit</source>
        <translation>結束(&amp;Q)</translation>
    </message>
</context>
</TS>
