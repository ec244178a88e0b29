<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="About.Licenses">
        <source>About.Licenses</source>
        <translation>Open-source notices</translation>
    </message>
    <message id="About.MenuItem">
        <source>About.MenuItem</source>
        <translation>About Tavix Key Manager</translation>
    </message>
    <message id="About.Tagline">
        <source>About.Tagline</source>
        <translation>Manage, reset and rescue your Tavix security keys.</translation>
    </message>
    <message id="About.WindowTitle">
        <source>About.WindowTitle</source>
        <translation>About Tavix Key Manager</translation>
    </message>
    <message id="Rescue.Entry">
        <source>Rescue.Entry</source>
        <translation>Key lost its Tavix marker? Rescue it…</translation>
    </message>
</context>
</TS>
