<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Tavix.VaultWarning">
        <source>Tavix.VaultWarning</source>
        <translation>Every passkey on this key is deleted for good. Before you continue, make sure you can sign in to your accounts another way.</translation>
    </message>
    <message id="Tavix.Check.Checking">
        <source>Tavix.Check.Checking</source>
        <translation>Checking the key…</translation>
    </message>
    <message id="Tavix.Check.NotTavixKey">
        <source>Tavix.Check.NotTavixKey</source>
        <translation>This key is not a genuine Tavix key, so it cannot be reset here.</translation>
    </message>
    <message id="Tavix.Check.ResetUnavailable">
        <source>Tavix.Check.ResetUnavailable</source>
        <translation>This version of Tavix Key Manager cannot reset keys. Install the latest version.</translation>
    </message>
    <message id="Tavix.Retry.Title">
        <source>Tavix.Retry.Title</source>
        <translation>The Tavix data is not written yet</translation>
    </message>
    <message id="Tavix.Retry.Message">
        <source>Tavix.Retry.Message</source>
        <translation>The key was erased, but writing its Tavix data failed. Keep the key plugged in and select Try Again. Unplugging it now leaves the key without its Tavix data.</translation>
    </message>
    <message id="Tavix.Success.Message">
        <source>Tavix.Success.Message</source>
        <translation>The key was erased and its Tavix data written again. Register it with your accounts again and set a new PIN.</translation>
    </message>
    <message id="Tavix.Error.NoTrustedKeys">
        <source>Tavix.Error.NoTrustedKeys</source>
        <translation>This version of Tavix Key Manager cannot check Tavix keys, so the key was not reset and nothing on it changed. Install the latest version and try again.</translation>
    </message>
    <message id="Tavix.Error.ResetKeyUnavailable">
        <source>Tavix.Error.ResetKeyUnavailable</source>
        <translation>This version of Tavix Key Manager cannot write Tavix data, so the key was not reset and nothing on it changed. Install the latest version and try again.</translation>
    </message>
    <message id="Tavix.Error.ReadFailed">
        <source>Tavix.Error.ReadFailed</source>
        <translation>The key could not be read, so it was not reset and nothing on it changed. Unplug it, plug it back in and try again.</translation>
    </message>
    <message id="Tavix.Error.NoMarker">
        <source>Tavix.Error.NoMarker</source>
        <translation>This key carries no Tavix data, so it was not reset and nothing on it changed. If it is a Tavix key that lost its data, restore it in the Rescue window.</translation>
    </message>
    <message id="Tavix.Error.NotVerified">
        <source>Tavix.Error.NotVerified</source>
        <translation>This key could not be confirmed as a genuine Tavix key, so it was not reset and nothing on it changed. If you bought it from Tavix, contact Tavix support.</translation>
    </message>
    <message id="Tavix.Error.ResetWindowExpired">
        <source>Tavix.Error.ResetWindowExpired</source>
        <translation>The key accepts a reset only within 10 seconds of being plugged in, and that time had passed. Nothing on the key changed. Unplug it, plug it back in and select Continue right away.</translation>
    </message>
    <message id="Tavix.Error.TouchTimeout">
        <source>Tavix.Error.TouchTimeout</source>
        <translation>The key was not touched in time, so it was not reset and nothing on it changed. Try again, and touch the key each time it blinks.</translation>
    </message>
    <message id="Tavix.Error.Cancelled">
        <source>Tavix.Error.Cancelled</source>
        <translation>The reset was cancelled before the key was erased. Nothing on the key changed.</translation>
    </message>
    <message id="Tavix.Error.ResetFailed">
        <source>Tavix.Error.ResetFailed</source>
        <translation>The key refused the reset, so nothing on it changed. Unplug it, plug it back in and try again.</translation>
    </message>
    <message id="Tavix.Error.RewriteFailedRetryable">
        <source>Tavix.Error.RewriteFailedRetryable</source>
        <translation>The key was erased, but its Tavix data could not be written back, so it is not recognised as a Tavix key for now. Restore its data in the Rescue window with a rescue code from Tavix.</translation>
    </message>
    <message id="Tavix.Error.RewriteFailed">
        <source>Tavix.Error.RewriteFailed</source>
        <translation>The key was erased, but its Tavix data could not be written back, so it is no longer recognised as a Tavix key. Restore its data in the Rescue window with a rescue code from Tavix.</translation>
    </message>
</context>
</TS>
