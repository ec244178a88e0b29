<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Touch.Prompt">
        <source>Touch.Prompt</source>
        <translation>Touch your security key to unlock it.</translation>
    </message>
    <message id="Touch.Verifying">
        <source>Touch.Verifying</source>
        <translation>Waiting for your touch…</translation>
    </message>
    <message id="Touch.Retry">
        <source>Touch.Retry</source>
        <translation>Try Again</translation>
    </message>
</context>
</TS>
