<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Reset.WarningTitle">
        <source>Reset.WarningTitle</source>
        <translation>還原原廠設定</translation>
    </message>
    <message id="Reset.WarningMessage">
        <source>Reset.WarningMessage</source>
        <translation>還原原廠設定會清除這把金鑰上的所有資料：通行金鑰與其他登入憑證，以及 PIN 碼。</translation>
    </message>
    <message id="Reset.KeepsWorking">
        <source>Reset.KeepsWorking</source>
        <translation>金鑰本身仍可繼續使用：Tavix 金鑰管理員會在還原時重新寫入 Tavix 資料，之後您可以再把金鑰註冊到您的帳號。</translation>
    </message>
    <message id="Reset.OtherTools">
        <source>Reset.OtherTools</source>
        <translation>請只在這裡還原這把金鑰。其他工具也會清除金鑰的 Tavix 資料，之後必須向 Tavix 取得救援碼，金鑰才能再與本程式搭配使用。</translation>
    </message>
    <message id="Reset.Irreversible">
        <source>Reset.Irreversible</source>
        <translation>這項操作無法復原。</translation>
    </message>
    <message id="Reset.Proceed">
        <source>Reset.Proceed</source>
        <translation>還原原廠設定</translation>
    </message>
    <message id="Reset.GuidedTitle">
        <source>Reset.GuidedTitle</source>
        <translation>拔下金鑰後再插回</translation>
    </message>
    <message id="Reset.GuidedStep1">
        <source>Reset.GuidedStep1</source>
        <translation>1. 從電腦拔下金鑰。</translation>
    </message>
    <message id="Reset.GuidedStep2">
        <source>Reset.GuidedStep2</source>
        <translation>2. 再把金鑰插回，等候下方顯示已偵測到金鑰。</translation>
    </message>
    <message id="Reset.GuidedStep3">
        <source>Reset.GuidedStep3</source>
        <translation>3. 立即按「繼續」：金鑰只在插入後 10 秒內接受還原。</translation>
    </message>
    <message id="Reset.GuidedStep4">
        <source>Reset.GuidedStep4</source>
        <translation>4. 每當金鑰閃爍時就觸碰它，並保持金鑰插著，直到還原完成。</translation>
    </message>
    <message id="Reset.WaitingUnplug">
        <source>Reset.WaitingUnplug</source>
        <translation>正在等候拔下金鑰…</translation>
    </message>
    <message id="Reset.WaitingReplug">
        <source>Reset.WaitingReplug</source>
        <translation>正在等候插回金鑰…</translation>
    </message>
    <message id="Reset.ReadyToContinue">
        <source>Reset.ReadyToContinue</source>
        <translation>已偵測到金鑰。請立即按「繼續」。</translation>
    </message>
    <message id="Reset.Continue">
        <source>Reset.Continue</source>
        <translation>繼續</translation>
    </message>
    <message id="Reset.Working">
        <source>Reset.Working</source>
        <translation>正在還原金鑰。每當金鑰閃爍時請觸碰它，並保持金鑰插著。</translation>
    </message>
    <message id="Reset.TryAgain">
        <source>Reset.TryAgain</source>
        <translation>再試一次</translation>
    </message>
    <message id="Reset.SuccessTitle">
        <source>Reset.SuccessTitle</source>
        <translation>已還原原廠設定</translation>
    </message>
    <message id="Reset.FailureTitle">
        <source>Reset.FailureTitle</source>
        <translation>還原未完成</translation>
    </message>
    <message id="Reset.Done">
        <source>Reset.Done</source>
        <translation>完成</translation>
    </message>
</context>
</TS>
