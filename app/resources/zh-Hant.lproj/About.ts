<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="About.Licenses">
        <source>About.Licenses</source>
        <translation>開放原始碼聲明</translation>
    </message>
    <message id="About.MenuItem">
        <source>About.MenuItem</source>
        <translation>關於 Tavix 金鑰管理員</translation>
    </message>
    <message id="About.Tagline">
        <source>About.Tagline</source>
        <translation>管理、重設及救援您的 Tavix 安全金鑰。</translation>
    </message>
    <message id="About.WindowTitle">
        <source>About.WindowTitle</source>
        <translation>關於 Tavix 金鑰管理員</translation>
    </message>
    <message id="Rescue.Entry">
        <source>Rescue.Entry</source>
        <translation>金鑰遺失 Tavix 標記？進行救援…</translation>
    </message>
</context>
</TS>
