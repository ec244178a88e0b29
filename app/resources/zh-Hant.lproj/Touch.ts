<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Touch.Prompt">
        <source>Touch.Prompt</source>
        <translation>請觸碰您的安全金鑰以解鎖。</translation>
    </message>
    <message id="Touch.Verifying">
        <source>Touch.Verifying</source>
        <translation>正在等待您觸碰金鑰…</translation>
    </message>
    <message id="Touch.Retry">
        <source>Touch.Retry</source>
        <translation>再試一次</translation>
    </message>
</context>
</TS>
