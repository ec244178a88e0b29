<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Tavix.VaultWarning">
        <source>Tavix.VaultWarning</source>
        <translation>這把金鑰上的所有通行金鑰都會永久刪除。繼續之前，請確認您能以其他方式登入您的帳號。</translation>
    </message>
    <message id="Tavix.Check.Checking">
        <source>Tavix.Check.Checking</source>
        <translation>正在檢查金鑰…</translation>
    </message>
    <message id="Tavix.Check.NotTavixKey">
        <source>Tavix.Check.NotTavixKey</source>
        <translation>這把金鑰不是正版 Tavix 金鑰，無法在這裡還原。</translation>
    </message>
    <message id="Tavix.Check.ResetUnavailable">
        <source>Tavix.Check.ResetUnavailable</source>
        <translation>這個版本的 Tavix 金鑰管理員無法還原金鑰。請安裝最新版本。</translation>
    </message>
    <message id="Tavix.Retry.Title">
        <source>Tavix.Retry.Title</source>
        <translation>尚未寫入 Tavix 資料</translation>
    </message>
    <message id="Tavix.Retry.Message">
        <source>Tavix.Retry.Message</source>
        <translation>金鑰已清除，但寫入 Tavix 資料失敗。請保持金鑰插著，然後按「再試一次」。現在拔下金鑰會使它失去 Tavix 資料。</translation>
    </message>
    <message id="Tavix.Success.Message">
        <source>Tavix.Success.Message</source>
        <translation>金鑰已清除，並已重新寫入 Tavix 資料。請重新把金鑰註冊到您的帳號，並設定新的 PIN 碼。</translation>
    </message>
    <message id="Tavix.Error.NoTrustedKeys">
        <source>Tavix.Error.NoTrustedKeys</source>
        <translation>這個版本的 Tavix 金鑰管理員無法檢查 Tavix 金鑰，因此沒有還原金鑰，金鑰上的資料也沒有變更。請安裝最新版本後再試一次。</translation>
    </message>
    <message id="Tavix.Error.ResetKeyUnavailable">
        <source>Tavix.Error.ResetKeyUnavailable</source>
        <translation>這個版本的 Tavix 金鑰管理員無法寫入 Tavix 資料，因此沒有還原金鑰，金鑰上的資料也沒有變更。請安裝最新版本後再試一次。</translation>
    </message>
    <message id="Tavix.Error.ReadFailed">
        <source>Tavix.Error.ReadFailed</source>
        <translation>無法讀取金鑰，因此沒有還原，金鑰上的資料也沒有變更。請拔下金鑰再插回，然後再試一次。</translation>
    </message>
    <message id="Tavix.Error.NoMarker">
        <source>Tavix.Error.NoMarker</source>
        <translation>這把金鑰沒有 Tavix 資料，因此沒有還原，金鑰上的資料也沒有變更。如果這是遺失資料的 Tavix 金鑰，請在「救援」視窗中修復它。</translation>
    </message>
    <message id="Tavix.Error.NotVerified">
        <source>Tavix.Error.NotVerified</source>
        <translation>無法確認這把金鑰是正版 Tavix 金鑰，因此沒有還原，金鑰上的資料也沒有變更。如果金鑰是向 Tavix 購買的，請聯絡 Tavix 客服。</translation>
    </message>
    <message id="Tavix.Error.ResetWindowExpired">
        <source>Tavix.Error.ResetWindowExpired</source>
        <translation>金鑰只在插入後 10 秒內接受還原，而這段時間已經過去。金鑰上的資料沒有變更。請拔下金鑰再插回，然後立即按「繼續」。</translation>
    </message>
    <message id="Tavix.Error.TouchTimeout">
        <source>Tavix.Error.TouchTimeout</source>
        <translation>沒有及時觸碰金鑰，因此沒有還原，金鑰上的資料也沒有變更。請再試一次，並在金鑰每次閃爍時觸碰它。</translation>
    </message>
    <message id="Tavix.Error.Cancelled">
        <source>Tavix.Error.Cancelled</source>
        <translation>還原在清除金鑰之前已取消。金鑰上的資料沒有變更。</translation>
    </message>
    <message id="Tavix.Error.ResetFailed">
        <source>Tavix.Error.ResetFailed</source>
        <translation>金鑰拒絕還原，因此金鑰上的資料沒有變更。請拔下金鑰再插回，然後再試一次。</translation>
    </message>
    <message id="Tavix.Error.RewriteFailedRetryable">
        <source>Tavix.Error.RewriteFailedRetryable</source>
        <translation>金鑰已清除，但無法重新寫入 Tavix 資料，因此暫時無法被辨識為 Tavix 金鑰。請在「救援」視窗中以 Tavix 提供的救援碼修復資料。</translation>
    </message>
    <message id="Tavix.Error.RewriteFailed">
        <source>Tavix.Error.RewriteFailed</source>
        <translation>金鑰已清除，但無法重新寫入 Tavix 資料，因此不再被辨識為 Tavix 金鑰。請在「救援」視窗中以 Tavix 提供的救援碼修復資料。</translation>
    </message>
</context>
</TS>
