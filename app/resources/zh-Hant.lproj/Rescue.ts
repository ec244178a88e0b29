<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Rescue.Title">
        <source>Rescue.Title</source>
        <translation>救援 Tavix 金鑰</translation>
    </message>
    <message id="Rescue.Intro.Lead">
        <source>Rescue.Intro.Lead</source>
        <translation>當 Tavix 金鑰因為</translation>
    </message>
    <message id="Rescue.Intro.Emphasis">
        <source>Rescue.Intro.Emphasis</source>
        <translation>遺失了 Tavix 標記</translation>
    </message>
    <message id="Rescue.Intro.Rest">
        <source>Rescue.Intro.Rest</source>
        <translation>而不再出現在清單中時（例如以其他 FIDO 工具還原成原廠設定之後），請使用救援。製造商會確認這把金鑰，並寄給您一組救援碼，讓金鑰重新取得標記。</translation>
    </message>
    <message id="Rescue.Intro.StepsTitle">
        <source>Rescue.Intro.StepsTitle</source>
        <translation>救援步驟</translation>
    </message>
    <message id="Rescue.Intro.Step1">
        <source>Rescue.Intro.Step1</source>
        <translation>1. 按「開始」，然後拔下金鑰再重新插入。</translation>
    </message>
    <message id="Rescue.Intro.Step2">
        <source>Rescue.Intro.Step2</source>
        <translation>2. 將畫面上出現的求救碼以電子郵件寄給製造商。</translation>
    </message>
    <message id="Rescue.Intro.Step3">
        <source>Rescue.Intro.Step3</source>
        <translation>3. 輸入製造商回覆的救援碼。</translation>
    </message>
    <message id="Rescue.Intro.Warning">
        <source>Rescue.Intro.Warning</source>
        <translation>沒有標記的金鑰會先還原成原廠設定，金鑰上的所有憑證都會被清除。救援完成之前，請不要拔下金鑰。</translation>
    </message>
    <message id="Rescue.Insert.Title">
        <source>Rescue.Insert.Title</source>
        <translation>請插入金鑰</translation>
    </message>
    <message id="Rescue.Insert.Body">
        <source>Rescue.Insert.Body</source>
        <translation>如果金鑰已經插著，請先拔下再重新插入。救援最多會等候金鑰 2 分鐘。</translation>
    </message>
    <message id="Rescue.Working.Title">
        <source>Rescue.Working.Title</source>
        <translation>正在準備金鑰…</translation>
    </message>
    <message id="Rescue.Working.TouchHint">
        <source>Rescue.Working.TouchHint</source>
        <translation>金鑰閃爍時請觸碰它，並在這個步驟完成前保持插著。</translation>
    </message>
    <message id="Rescue.Code.ResetDone">
        <source>Rescue.Code.ResetDone</source>
        <translation>金鑰已還原成原廠設定，正在等候新的標記。</translation>
    </message>
    <message id="Rescue.Code.RequestTitle">
        <source>Rescue.Code.RequestTitle</source>
        <translation>求救碼</translation>
    </message>
    <message id="Rescue.Code.RequestBody">
        <source>Rescue.Code.RequestBody</source>
        <translation>請將這組求救碼寄給製造商。您可以只複製求救碼，或複製已附上求救碼的電子郵件內容。</translation>
    </message>
    <message id="Rescue.Code.CopyRequest">
        <source>Rescue.Code.CopyRequest</source>
        <translation>複製求救碼</translation>
    </message>
    <message id="Rescue.Code.CopyEmail">
        <source>Rescue.Code.CopyEmail</source>
        <translation>複製電子郵件</translation>
    </message>
    <message id="Rescue.Code.Copied">
        <source>Rescue.Code.Copied</source>
        <translation>已複製</translation>
    </message>
    <message id="Rescue.Code.InputTitle">
        <source>Rescue.Code.InputTitle</source>
        <translation>救援碼</translation>
    </message>
    <message id="Rescue.Code.InputBody">
        <source>Rescue.Code.InputBody</source>
        <translation>請貼上製造商回覆的救援碼。如果現在關閉這個視窗，請在收到回覆後再次開始救援，金鑰會顯示相同的求救碼。</translation>
    </message>
    <message id="Rescue.Done.Title">
        <source>Rescue.Done.Title</source>
        <translation>金鑰已救援</translation>
    </message>
    <message id="Rescue.Done.Body">
        <source>Rescue.Done.Body</source>
        <translation>金鑰已重新取得 Tavix 標記，並會出現在金鑰清單中。</translation>
    </message>
    <message id="Rescue.Already.Title">
        <source>Rescue.Already.Title</source>
        <translation>這把金鑰不需要救援</translation>
    </message>
    <message id="Rescue.Already.Body">
        <source>Rescue.Already.Body</source>
        <translation>這把金鑰已有有效的 Tavix 標記，沒有做任何變更，它會出現在金鑰清單中。</translation>
    </message>
    <message id="Rescue.Failed.Title">
        <source>Rescue.Failed.Title</source>
        <translation>救援失敗</translation>
    </message>
    <message id="Rescue.Close">
        <source>Rescue.Close</source>
        <translation>關閉</translation>
    </message>
    <message id="Rescue.Start">
        <source>Rescue.Start</source>
        <translation>開始</translation>
    </message>
    <message id="Rescue.Cancel">
        <source>Rescue.Cancel</source>
        <translation>取消</translation>
    </message>
    <message id="Rescue.Later">
        <source>Rescue.Later</source>
        <translation>稍後再說</translation>
    </message>
    <message id="Rescue.Submit">
        <source>Rescue.Submit</source>
        <translation>送出</translation>
    </message>
    <message id="Rescue.Retry">
        <source>Rescue.Retry</source>
        <translation>再試一次</translation>
    </message>
    <message id="Rescue.Email.Template">
        <source>Rescue.Email.Template</source>
        <translation>收件人：rescue@tavix.example
主旨：申請救援碼

您好：

我的 Tavix 安全金鑰遺失了製造商資料。請為以下求救碼提供救援碼：

%1

謝謝。</translation>
    </message>
    <message id="Rescue.Error.NoTrustedKeys">
        <source>Rescue.Error.NoTrustedKeys</source>
        <translation>這個版本的 TavixManager 沒有設定製造商的公鑰，無法救援金鑰。</translation>
    </message>
    <message id="Rescue.Error.ReadFailed">
        <source>Rescue.Error.ReadFailed</source>
        <translation>無法讀取金鑰。請確認金鑰已插好，然後再試一次。</translation>
    </message>
    <message id="Rescue.Error.Tampered">
        <source>Rescue.Error.Tampered</source>
        <translation>金鑰上有無法驗證的 Tavix 標記，沒有做任何變更。請與製造商聯絡。</translation>
    </message>
    <message id="Rescue.Error.ResetWindowExpired">
        <source>Rescue.Error.ResetWindowExpired</source>
        <translation>金鑰只能在插入後 10 秒內還原成原廠設定，沒有做任何變更。請按「再試一次」，插入金鑰後在它閃爍時盡快觸碰。</translation>
    </message>
    <message id="Rescue.Error.TouchTimeout">
        <source>Rescue.Error.TouchTimeout</source>
        <translation>沒有及時觸碰金鑰，沒有做任何變更。請再試一次，並在金鑰閃爍時觸碰它。</translation>
    </message>
    <message id="Rescue.Error.Cancelled">
        <source>Rescue.Error.Cancelled</source>
        <translation>金鑰上的操作已取消。</translation>
    </message>
    <message id="Rescue.Error.ResetFailed">
        <source>Rescue.Error.ResetFailed</source>
        <translation>無法將金鑰還原成原廠設定，沒有做任何變更。</translation>
    </message>
    <message id="Rescue.Error.CreateKeyFailed">
        <source>Rescue.Error.CreateKeyFailed</source>
        <translation>金鑰已還原成原廠設定，但無法建立新的製造商資料。請再次進行救援。</translation>
    </message>
    <message id="Rescue.Error.InvalidCode">
        <source>Rescue.Error.InvalidCode</source>
        <translation>這不是有效的救援碼。請確認已完整複製。</translation>
    </message>
    <message id="Rescue.Error.CodeIsRequest">
        <source>Rescue.Error.CodeIsRequest</source>
        <translation>這是求救碼，不是救援碼。請輸入製造商回覆的救援碼。</translation>
    </message>
    <message id="Rescue.Error.WrongCode">
        <source>Rescue.Error.WrongCode</source>
        <translation>這組救援碼屬於另一把金鑰，沒有做任何變更。</translation>
    </message>
    <message id="Rescue.Error.NotAwaitingCode">
        <source>Rescue.Error.NotAwaitingCode</source>
        <translation>這把金鑰沒有在等候救援碼。請重新開始救援。</translation>
    </message>
    <message id="Rescue.Error.WriteFailed">
        <source>Rescue.Error.WriteFailed</source>
        <translation>無法將救援碼寫入金鑰。如果金鑰設有 PIN，它會拒絕不經 PIN 寫入的新憑證：請先以其他 FIDO 工具將金鑰還原成原廠設定，再重新開始救援。</translation>
    </message>
    <message id="Rescue.Error.InsertTimeout">
        <source>Rescue.Error.InsertTimeout</source>
        <translation>2 分鐘內沒有偵測到新插入的金鑰。請按「再試一次」，然後拔下金鑰再重新插入。</translation>
    </message>
    <message id="Rescue.Error.CardNotFound">
        <source>Rescue.Error.CardNotFound</source>
        <translation>找不到金鑰。請確認金鑰已插好，然後再次送出救援碼。</translation>
    </message>
</context>
</TS>
