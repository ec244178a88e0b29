<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Tavix.Blocked.Title">
        <source>Tavix.Blocked.Title</source>
        <translation>Not a Tavix key</translation>
    </message>
    <message id="Tavix.Blocked.Message">
        <source>Tavix.Blocked.Message</source>
        <translation>This security key was not made by Tavix, so Tavix Key Manager cannot manage it.</translation>
    </message>
</context>
</TS>
