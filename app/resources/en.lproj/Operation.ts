<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Operation.Busy.Title">
        <source>Operation.Busy.Title</source>
        <translation>Another operation is running</translation>
    </message>
    <message id="Operation.Busy.Message">
        <source>Operation.Busy.Message</source>
        <translation>Another operation is using a security key. Wait for it to finish, then try again.</translation>
    </message>
    <message id="Operation.QuitBlocked.Title">
        <source>Operation.QuitBlocked.Title</source>
        <translation>Tavix Key Manager is writing to a key</translation>
    </message>
    <message id="Operation.QuitBlocked.Message">
        <source>Operation.QuitBlocked.Message</source>
        <translation>Quitting now could leave the security key unusable. Keep the key plugged in and wait until the operation has finished.</translation>
    </message>
</context>
</TS>
