<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Pin.SetTitle">
        <source>Pin.SetTitle</source>
        <translation>Set a PIN</translation>
    </message>
    <message id="Pin.ChangeTitle">
        <source>Pin.ChangeTitle</source>
        <translation>Change the PIN</translation>
    </message>
    <message id="Pin.RetriesRemaining">
        <source>Pin.RetriesRemaining</source>
        <translation>Attempts left before the PIN locks: %1</translation>
    </message>
    <message id="Pin.Current">
        <source>Pin.Current</source>
        <translation>Current PIN</translation>
    </message>
    <message id="Pin.New">
        <source>Pin.New</source>
        <translation>New PIN</translation>
    </message>
    <message id="Pin.Confirm">
        <source>Pin.Confirm</source>
        <translation>Confirm new PIN</translation>
    </message>
    <message id="Pin.EnterPlaceholder">
        <source>Pin.EnterPlaceholder</source>
        <translation>Enter PIN</translation>
    </message>
    <message id="Pin.TooShort">
        <source>Pin.TooShort</source>
        <translation>The PIN must have at least %1 characters.</translation>
    </message>
    <message id="Pin.Mismatch">
        <source>Pin.Mismatch</source>
        <translation>The two new PINs do not match.</translation>
    </message>
    <message id="Pin.InvalidCharacter">
        <source>Pin.InvalidCharacter</source>
        <translation>A PIN cannot contain a null character (U+0000); it would not reach the key whole.</translation>
    </message>
    <message id="Pin.Submit">
        <source>Pin.Submit</source>
        <translation>Save PIN</translation>
    </message>
    <message id="Pin.Success">
        <source>Pin.Success</source>
        <translation>The PIN was saved on your security key.</translation>
    </message>
</context>
</TS>
