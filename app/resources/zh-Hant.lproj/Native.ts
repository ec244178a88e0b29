<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name></name>
    <message id="Native.Error.Ok">
        <source>Native.Error.Ok</source>
        <translation>操作成功。</translation>
    </message>
    <message id="Native.Error.DeviceDisconnected">
        <source>Native.Error.DeviceDisconnected</source>
        <translation>安全金鑰已中斷連線。請重新插入後再試一次。</translation>
    </message>
    <message id="Native.Error.InternalError">
        <source>Native.Error.InternalError</source>
        <translation>安全金鑰回報內部錯誤。請拔下後重新插入，再試一次。</translation>
    </message>
    <message id="Native.Error.PinInvalid">
        <source>Native.Error.PinInvalid</source>
        <translation>PIN 碼不正確。請確認後再試一次。</translation>
    </message>
    <message id="Native.Error.PinBlocked">
        <source>Native.Error.PinBlocked</source>
        <translation>錯誤次數過多，PIN 碼已被鎖定。請將金鑰重設為原廠設定後才能再使用。</translation>
    </message>
    <message id="Native.Error.PinNotSet">
        <source>Native.Error.PinNotSet</source>
        <translation>此金鑰尚未設定 PIN 碼。請先設定 PIN 碼。</translation>
    </message>
    <message id="Native.Error.PinRequired">
        <source>Native.Error.PinRequired</source>
        <translation>此操作需要金鑰的 PIN 碼。</translation>
    </message>
    <message id="Native.Error.PinAuthBlocked">
        <source>Native.Error.PinAuthBlocked</source>
        <translation>連續輸入錯誤的 PIN 碼次數過多。請拔下金鑰後重新插入，再試一次。</translation>
    </message>
    <message id="Native.Error.PinPolicyViolation">
        <source>Native.Error.PinPolicyViolation</source>
        <translation>金鑰不接受此 PIN 碼。請選擇長度符合規定的 PIN 碼。</translation>
    </message>
    <message id="Native.Error.PinTokenExpired">
        <source>Native.Error.PinTokenExpired</source>
        <translation>金鑰的 PIN 工作階段已過期。請再試一次。</translation>
    </message>
    <message id="Native.Error.NotAllowed">
        <source>Native.Error.NotAllowed</source>
        <translation>金鑰拒絕了此操作。請拔下後重新插入，再試一次。</translation>
    </message>
    <message id="Native.Error.ActionTimeout">
        <source>Native.Error.ActionTimeout</source>
        <translation>未在時間內觸碰金鑰。請再試一次，並在金鑰閃爍時觸碰它。</translation>
    </message>
    <message id="Native.Error.Cancelled">
        <source>Native.Error.Cancelled</source>
        <translation>操作已取消。</translation>
    </message>
    <message id="Native.Error.Unsupported">
        <source>Native.Error.Unsupported</source>
        <translation>此金鑰不支援此操作。</translation>
    </message>
    <message id="Native.Error.NoCredentials">
        <source>Native.Error.NoCredentials</source>
        <translation>金鑰中沒有相符的憑證。</translation>
    </message>
    <message id="Native.Error.NotFound">
        <source>Native.Error.NotFound</source>
        <translation>找不到安全金鑰。請確認它已插入。</translation>
    </message>
    <message id="Native.Error.InvalidCredential">
        <source>Native.Error.InvalidCredential</source>
        <translation>金鑰的憑證無效。</translation>
    </message>
    <message id="Native.Error.KeyStoreFull">
        <source>Native.Error.KeyStoreFull</source>
        <translation>金鑰已無空間存放更多憑證。請移除不再需要的憑證。</translation>
    </message>
    <message id="Native.Error.CredentialExcluded">
        <source>Native.Error.CredentialExcluded</source>
        <translation>金鑰中已有此憑證。</translation>
    </message>
    <message id="Native.Error.UvBlocked">
        <source>Native.Error.UvBlocked</source>
        <translation>指紋驗證已被鎖定。請使用 PIN 碼，或重設金鑰。</translation>
    </message>
    <message id="Native.Error.UvInvalid">
        <source>Native.Error.UvInvalid</source>
        <translation>無法辨識指紋。請再試一次。</translation>
    </message>
    <message id="Native.Error.NotTavixKey">
        <source>Native.Error.NotTavixKey</source>
        <translation>此金鑰不是正版 Tavix 金鑰，Tavix 金鑰管理員無法管理它。</translation>
    </message>
    <message id="Native.Error.Unknown">
        <source>Native.Error.Unknown</source>
        <translation>與金鑰通訊時發生錯誤。請拔下後重新插入，再試一次。</translation>
    </message>
</context>
</TS>
