<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Pin.SetTitle">
        <source>Pin.SetTitle</source>
        <translation>設定 PIN 碼</translation>
    </message>
    <message id="Pin.ChangeTitle">
        <source>Pin.ChangeTitle</source>
        <translation>變更 PIN 碼</translation>
    </message>
    <message id="Pin.RetriesRemaining">
        <source>Pin.RetriesRemaining</source>
        <translation>PIN 碼鎖定前剩餘嘗試次數：%1</translation>
    </message>
    <message id="Pin.Current">
        <source>Pin.Current</source>
        <translation>目前的 PIN 碼</translation>
    </message>
    <message id="Pin.New">
        <source>Pin.New</source>
        <translation>新的 PIN 碼</translation>
    </message>
    <message id="Pin.Confirm">
        <source>Pin.Confirm</source>
        <translation>確認新的 PIN 碼</translation>
    </message>
    <message id="Pin.EnterPlaceholder">
        <source>Pin.EnterPlaceholder</source>
        <translation>輸入 PIN 碼</translation>
    </message>
    <message id="Pin.TooShort">
        <source>Pin.TooShort</source>
        <translation>PIN 碼至少需要 %1 個字元。</translation>
    </message>
    <message id="Pin.Mismatch">
        <source>Pin.Mismatch</source>
        <translation>兩次輸入的新 PIN 碼不一致。</translation>
    </message>
    <message id="Pin.InvalidCharacter">
        <source>Pin.InvalidCharacter</source>
        <translation>PIN 碼不能包含空字元（U+0000），否則無法完整傳送到金鑰。</translation>
    </message>
    <message id="Pin.Submit">
        <source>Pin.Submit</source>
        <translation>儲存 PIN 碼</translation>
    </message>
    <message id="Pin.Success">
        <source>Pin.Success</source>
        <translation>PIN 碼已儲存到您的安全金鑰。</translation>
    </message>
</context>
</TS>
