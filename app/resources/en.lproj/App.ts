<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="App.Title">
        <source>App.Title</source>
        <translation>Tavix Key Manager</translation>
    </message>
</context>
</TS>
