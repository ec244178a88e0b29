<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Common.Cancel">
        <source>Common.Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="Common.No">
        <source>Common.No</source>
        <translation>No</translation>
    </message>
    <message id="Common.OK">
        <source>Common.OK</source>
        <translation>OK</translation>
    </message>
    <message id="Common.Yes">
        <source>Common.Yes</source>
        <translation>Yes</translation>
    </message>
</context>
</TS>
