<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Operation.Busy.Title">
        <source>Operation.Busy.Title</source>
        <translation>另一項操作正在進行</translation>
    </message>
    <message id="Operation.Busy.Message">
        <source>Operation.Busy.Message</source>
        <translation>另一項操作正在使用安全金鑰。請等候它完成後再試一次。</translation>
    </message>
    <message id="Operation.QuitBlocked.Title">
        <source>Operation.QuitBlocked.Title</source>
        <translation>Tavix 金鑰管理員正在寫入金鑰</translation>
    </message>
    <message id="Operation.QuitBlocked.Message">
        <source>Operation.QuitBlocked.Message</source>
        <translation>現在結束可能使安全金鑰無法使用。請保持金鑰插著，等候操作完成。</translation>
    </message>
</context>
</TS>
