<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Tavix.Blocked.Title">
        <source>Tavix.Blocked.Title</source>
        <translation>不是 Tavix 金鑰</translation>
    </message>
    <message id="Tavix.Blocked.Message">
        <source>Tavix.Blocked.Message</source>
        <translation>這支安全金鑰並非 Tavix 出品，因此 Tavix Key Manager 無法管理它。</translation>
    </message>
</context>
</TS>
