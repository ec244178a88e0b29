<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Common.Cancel">
        <source>Common.Cancel</source>
        <translation>取消</translation>
    </message>
    <message id="Common.No">
        <source>Common.No</source>
        <translation>否</translation>
    </message>
    <message id="Common.OK">
        <source>Common.OK</source>
        <translation>確定</translation>
    </message>
    <message id="Common.Yes">
        <source>Common.Yes</source>
        <translation>是</translation>
    </message>
</context>
</TS>
