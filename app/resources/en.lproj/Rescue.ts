<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Rescue.Title">
        <source>Rescue.Title</source>
        <translation>Rescue a Tavix Key</translation>
    </message>
    <message id="Rescue.Intro.Lead">
        <source>Rescue.Intro.Lead</source>
        <translation>Use rescue when a Tavix key no longer shows up in the list because </translation>
    </message>
    <message id="Rescue.Intro.Emphasis">
        <source>Rescue.Intro.Emphasis</source>
        <translation>its Tavix marker was lost</translation>
    </message>
    <message id="Rescue.Intro.Rest">
        <source>Rescue.Intro.Rest</source>
        <translation>, for example after another FIDO tool restored it to factory settings. The maker checks the key and sends you a rescue code that gives it its marker back.</translation>
    </message>
    <message id="Rescue.Intro.StepsTitle">
        <source>Rescue.Intro.StepsTitle</source>
        <translation>How it works</translation>
    </message>
    <message id="Rescue.Intro.Step1">
        <source>Rescue.Intro.Step1</source>
        <translation>1. Press Start, then remove the key and insert it again.</translation>
    </message>
    <message id="Rescue.Intro.Step2">
        <source>Rescue.Intro.Step2</source>
        <translation>2. Send the request code that appears to the maker by e-mail.</translation>
    </message>
    <message id="Rescue.Intro.Step3">
        <source>Rescue.Intro.Step3</source>
        <translation>3. Enter the rescue code that the maker sends back.</translation>
    </message>
    <message id="Rescue.Intro.Warning">
        <source>Rescue.Intro.Warning</source>
        <translation>A key without its marker is first restored to factory settings, which erases every credential on it. Do not remove the key until the rescue is done.</translation>
    </message>
    <message id="Rescue.Insert.Title">
        <source>Rescue.Insert.Title</source>
        <translation>Insert the key</translation>
    </message>
    <message id="Rescue.Insert.Body">
        <source>Rescue.Insert.Body</source>
        <translation>If the key is plugged in, remove it now, then insert it again. The rescue waits up to 2 minutes for the key.</translation>
    </message>
    <message id="Rescue.Working.Title">
        <source>Rescue.Working.Title</source>
        <translation>Preparing the key…</translation>
    </message>
    <message id="Rescue.Working.TouchHint">
        <source>Rescue.Working.TouchHint</source>
        <translation>Touch the key when it blinks, and keep it inserted until this step is done.</translation>
    </message>
    <message id="Rescue.Code.ResetDone">
        <source>Rescue.Code.ResetDone</source>
        <translation>The key was restored to factory settings and now waits for its new marker.</translation>
    </message>
    <message id="Rescue.Code.RequestTitle">
        <source>Rescue.Code.RequestTitle</source>
        <translation>Request code</translation>
    </message>
    <message id="Rescue.Code.RequestBody">
        <source>Rescue.Code.RequestBody</source>
        <translation>Send this code to the maker. Copy the code alone, or a ready-made e-mail that contains it.</translation>
    </message>
    <message id="Rescue.Code.CopyRequest">
        <source>Rescue.Code.CopyRequest</source>
        <translation>Copy Code</translation>
    </message>
    <message id="Rescue.Code.CopyEmail">
        <source>Rescue.Code.CopyEmail</source>
        <translation>Copy E-mail</translation>
    </message>
    <message id="Rescue.Code.Copied">
        <source>Rescue.Code.Copied</source>
        <translation>Copied</translation>
    </message>
    <message id="Rescue.Code.InputTitle">
        <source>Rescue.Code.InputTitle</source>
        <translation>Rescue code</translation>
    </message>
    <message id="Rescue.Code.InputBody">
        <source>Rescue.Code.InputBody</source>
        <translation>Paste the rescue code from the maker's reply. If you close this window now, start the rescue again when the reply arrives: the key shows the same request code.</translation>
    </message>
    <message id="Rescue.Done.Title">
        <source>Rescue.Done.Title</source>
        <translation>Key rescued</translation>
    </message>
    <message id="Rescue.Done.Body">
        <source>Rescue.Done.Body</source>
        <translation>The key carries its Tavix marker again and shows up in the list of keys.</translation>
    </message>
    <message id="Rescue.Already.Title">
        <source>Rescue.Already.Title</source>
        <translation>This key needs no rescue</translation>
    </message>
    <message id="Rescue.Already.Body">
        <source>Rescue.Already.Body</source>
        <translation>The key already carries a valid Tavix marker. Nothing was changed; it shows up in the list of keys.</translation>
    </message>
    <message id="Rescue.Failed.Title">
        <source>Rescue.Failed.Title</source>
        <translation>Rescue failed</translation>
    </message>
    <message id="Rescue.Close">
        <source>Rescue.Close</source>
        <translation>Close</translation>
    </message>
    <message id="Rescue.Start">
        <source>Rescue.Start</source>
        <translation>Start</translation>
    </message>
    <message id="Rescue.Cancel">
        <source>Rescue.Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="Rescue.Later">
        <source>Rescue.Later</source>
        <translation>Later</translation>
    </message>
    <message id="Rescue.Submit">
        <source>Rescue.Submit</source>
        <translation>Submit</translation>
    </message>
    <message id="Rescue.Retry">
        <source>Rescue.Retry</source>
        <translation>Try Again</translation>
    </message>
    <message id="Rescue.Email.Template">
        <source>Rescue.Email.Template</source>
        <translation>To: rescue@tavix.example
Subject: Rescue code request

Hello,

My Tavix security key lost its maker data. Please send me a rescue code for this request code:

%1

Thank you.</translation>
    </message>
    <message id="Rescue.Error.NoTrustedKeys">
        <source>Rescue.Error.NoTrustedKeys</source>
        <translation>This version of TavixManager has no maker keys to check keys against, so it cannot rescue a key.</translation>
    </message>
    <message id="Rescue.Error.ReadFailed">
        <source>Rescue.Error.ReadFailed</source>
        <translation>The key could not be read. Make sure it is inserted, then try again.</translation>
    </message>
    <message id="Rescue.Error.Tampered">
        <source>Rescue.Error.Tampered</source>
        <translation>The key holds a Tavix marker that cannot be verified. Nothing was changed. Please contact the maker.</translation>
    </message>
    <message id="Rescue.Error.ResetWindowExpired">
        <source>Rescue.Error.ResetWindowExpired</source>
        <translation>A key can only be restored to factory settings within 10 seconds of being inserted. Nothing was changed. Press Try Again, insert the key and touch it promptly when it blinks.</translation>
    </message>
    <message id="Rescue.Error.TouchTimeout">
        <source>Rescue.Error.TouchTimeout</source>
        <translation>The key was not touched in time. Nothing was changed. Try again and touch the key when it blinks.</translation>
    </message>
    <message id="Rescue.Error.Cancelled">
        <source>Rescue.Error.Cancelled</source>
        <translation>The operation on the key was cancelled.</translation>
    </message>
    <message id="Rescue.Error.ResetFailed">
        <source>Rescue.Error.ResetFailed</source>
        <translation>The key could not be restored to factory settings. Nothing was changed.</translation>
    </message>
    <message id="Rescue.Error.CreateKeyFailed">
        <source>Rescue.Error.CreateKeyFailed</source>
        <translation>The key was restored to factory settings, but its new maker data could not be created. Try the rescue again.</translation>
    </message>
    <message id="Rescue.Error.InvalidCode">
        <source>Rescue.Error.InvalidCode</source>
        <translation>This is not a valid rescue code. Check that you copied all of it.</translation>
    </message>
    <message id="Rescue.Error.CodeIsRequest">
        <source>Rescue.Error.CodeIsRequest</source>
        <translation>This is the request code. Enter the rescue code that the maker sent back.</translation>
    </message>
    <message id="Rescue.Error.WrongCode">
        <source>Rescue.Error.WrongCode</source>
        <translation>This rescue code belongs to another key. Nothing was changed.</translation>
    </message>
    <message id="Rescue.Error.NotAwaitingCode">
        <source>Rescue.Error.NotAwaitingCode</source>
        <translation>The key is not waiting for a rescue code. Start the rescue again.</translation>
    </message>
    <message id="Rescue.Error.WriteFailed">
        <source>Rescue.Error.WriteFailed</source>
        <translation>The rescue code could not be written to the key. If the key has a PIN, it refuses new credentials written without it: restore the key to factory settings with another FIDO tool, then start the rescue again.</translation>
    </message>
    <message id="Rescue.Error.InsertTimeout">
        <source>Rescue.Error.InsertTimeout</source>
        <translation>No newly inserted key was found within 2 minutes. Press Try Again, then remove the key and insert it again.</translation>
    </message>
    <message id="Rescue.Error.CardNotFound">
        <source>Rescue.Error.CardNotFound</source>
        <translation>The key was not found. Make sure it is inserted, then submit the code again.</translation>
    </message>
</context>
</TS>
