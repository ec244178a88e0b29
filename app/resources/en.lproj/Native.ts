<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Native.Error.Ok">
        <source>Native.Error.Ok</source>
        <translation>The operation succeeded.</translation>
    </message>
    <message id="Native.Error.DeviceDisconnected">
        <source>Native.Error.DeviceDisconnected</source>
        <translation>The security key was disconnected. Plug it in again and retry.</translation>
    </message>
    <message id="Native.Error.InternalError">
        <source>Native.Error.InternalError</source>
        <translation>The security key reported an internal error. Unplug it, plug it in again and retry.</translation>
    </message>
    <message id="Native.Error.PinInvalid">
        <source>Native.Error.PinInvalid</source>
        <translation>The PIN is incorrect. Check it and try again.</translation>
    </message>
    <message id="Native.Error.PinBlocked">
        <source>Native.Error.PinBlocked</source>
        <translation>The PIN is blocked after too many wrong attempts. Reset the key to factory settings to use it again.</translation>
    </message>
    <message id="Native.Error.PinNotSet">
        <source>Native.Error.PinNotSet</source>
        <translation>This key has no PIN yet. Set a PIN first.</translation>
    </message>
    <message id="Native.Error.PinRequired">
        <source>Native.Error.PinRequired</source>
        <translation>This operation needs the key's PIN.</translation>
    </message>
    <message id="Native.Error.PinAuthBlocked">
        <source>Native.Error.PinAuthBlocked</source>
        <translation>Too many wrong PINs in a row. Unplug the key, plug it in again and retry.</translation>
    </message>
    <message id="Native.Error.PinPolicyViolation">
        <source>Native.Error.PinPolicyViolation</source>
        <translation>The key does not accept this PIN. Choose a PIN of the allowed length.</translation>
    </message>
    <message id="Native.Error.PinTokenExpired">
        <source>Native.Error.PinTokenExpired</source>
        <translation>The key's PIN session expired. Try again.</translation>
    </message>
    <message id="Native.Error.NotAllowed">
        <source>Native.Error.NotAllowed</source>
        <translation>The key refused the operation. Unplug it, plug it in again and retry.</translation>
    </message>
    <message id="Native.Error.ActionTimeout">
        <source>Native.Error.ActionTimeout</source>
        <translation>The key was not touched in time. Try again and touch the key when it blinks.</translation>
    </message>
    <message id="Native.Error.Cancelled">
        <source>Native.Error.Cancelled</source>
        <translation>The operation was cancelled.</translation>
    </message>
    <message id="Native.Error.Unsupported">
        <source>Native.Error.Unsupported</source>
        <translation>This key does not support the operation.</translation>
    </message>
    <message id="Native.Error.NoCredentials">
        <source>Native.Error.NoCredentials</source>
        <translation>The key holds no matching credential.</translation>
    </message>
    <message id="Native.Error.NotFound">
        <source>Native.Error.NotFound</source>
        <translation>The security key could not be found. Check that it is plugged in.</translation>
    </message>
    <message id="Native.Error.InvalidCredential">
        <source>Native.Error.InvalidCredential</source>
        <translation>The key's credential is not valid.</translation>
    </message>
    <message id="Native.Error.KeyStoreFull">
        <source>Native.Error.KeyStoreFull</source>
        <translation>The key has no room for another credential. Remove credentials you no longer need.</translation>
    </message>
    <message id="Native.Error.CredentialExcluded">
        <source>Native.Error.CredentialExcluded</source>
        <translation>The key already holds this credential.</translation>
    </message>
    <message id="Native.Error.UvBlocked">
        <source>Native.Error.UvBlocked</source>
        <translation>Fingerprint verification is blocked. Use the PIN, or reset the key.</translation>
    </message>
    <message id="Native.Error.UvInvalid">
        <source>Native.Error.UvInvalid</source>
        <translation>The fingerprint was not recognised. Try again.</translation>
    </message>
    <message id="Native.Error.NotTavixKey">
        <source>Native.Error.NotTavixKey</source>
        <translation>This key is not a genuine Tavix key, so Tavix Key Manager cannot manage it.</translation>
    </message>
    <message id="Native.Error.Unknown">
        <source>Native.Error.Unknown</source>
        <translation>Something went wrong while talking to the key. Unplug it, plug it in again and retry.</translation>
    </message>
</context>
</TS>
