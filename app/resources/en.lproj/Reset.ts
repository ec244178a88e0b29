<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Reset.WarningTitle">
        <source>Reset.WarningTitle</source>
        <translation>Restore factory settings</translation>
    </message>
    <message id="Reset.WarningMessage">
        <source>Reset.WarningMessage</source>
        <translation>Restoring factory settings erases everything stored on this key: its passkeys and other sign-in credentials, and its PIN.</translation>
    </message>
    <message id="Reset.KeepsWorking">
        <source>Reset.KeepsWorking</source>
        <translation>The key itself keeps working: Tavix Key Manager writes its Tavix data back during the reset, and you can register the key with your accounts again.</translation>
    </message>
    <message id="Reset.OtherTools">
        <source>Reset.OtherTools</source>
        <translation>Reset this key only here. Other tools erase its Tavix data too, and the key then needs a rescue code from Tavix before it works with this app again.</translation>
    </message>
    <message id="Reset.Irreversible">
        <source>Reset.Irreversible</source>
        <translation>This cannot be undone.</translation>
    </message>
    <message id="Reset.Proceed">
        <source>Reset.Proceed</source>
        <translation>Restore Factory Settings</translation>
    </message>
    <message id="Reset.GuidedTitle">
        <source>Reset.GuidedTitle</source>
        <translation>Unplug the key and plug it back in</translation>
    </message>
    <message id="Reset.GuidedStep1">
        <source>Reset.GuidedStep1</source>
        <translation>1. Unplug the key from the computer.</translation>
    </message>
    <message id="Reset.GuidedStep2">
        <source>Reset.GuidedStep2</source>
        <translation>2. Plug it back in and wait until it is recognised below.</translation>
    </message>
    <message id="Reset.GuidedStep3">
        <source>Reset.GuidedStep3</source>
        <translation>3. Select Continue right away: the key accepts a reset only within 10 seconds of being plugged in.</translation>
    </message>
    <message id="Reset.GuidedStep4">
        <source>Reset.GuidedStep4</source>
        <translation>4. Touch the key each time it blinks, and keep it plugged in until the reset is done.</translation>
    </message>
    <message id="Reset.WaitingUnplug">
        <source>Reset.WaitingUnplug</source>
        <translation>Waiting for the key to be unplugged…</translation>
    </message>
    <message id="Reset.WaitingReplug">
        <source>Reset.WaitingReplug</source>
        <translation>Waiting for the key to be plugged back in…</translation>
    </message>
    <message id="Reset.ReadyToContinue">
        <source>Reset.ReadyToContinue</source>
        <translation>The key is back. Select Continue now.</translation>
    </message>
    <message id="Reset.Continue">
        <source>Reset.Continue</source>
        <translation>Continue</translation>
    </message>
    <message id="Reset.Working">
        <source>Reset.Working</source>
        <translation>Resetting the key. Touch it each time it blinks, and keep it plugged in.</translation>
    </message>
    <message id="Reset.TryAgain">
        <source>Reset.TryAgain</source>
        <translation>Try Again</translation>
    </message>
    <message id="Reset.SuccessTitle">
        <source>Reset.SuccessTitle</source>
        <translation>Factory settings restored</translation>
    </message>
    <message id="Reset.FailureTitle">
        <source>Reset.FailureTitle</source>
        <translation>The reset did not finish</translation>
    </message>
    <message id="Reset.Done">
        <source>Reset.Done</source>
        <translation>Done</translation>
    </message>
</context>
</TS>
