<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="App.Title">
        <source>App.Title</source>
        <translation>Tavix 金鑰管理員</translation>
    </message>
</context>
</TS>
