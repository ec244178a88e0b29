<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="Sidebar.Devices">
        <source>Sidebar.Devices</source>
        <translation>Security Keys</translation>
    </message>
    <message id="Sidebar.Refresh">
        <source>Sidebar.Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message id="Sidebar.Empty">
        <source>Sidebar.Empty</source>
        <translation>No security key is connected. Plug in a Tavix key to manage it.</translation>
    </message>
    <message id="Sidebar.CoreFailed">
        <source>Sidebar.CoreFailed</source>
        <translation>The key library could not be started, so no keys are listed.
Settings file: %1
libfido2 folder: %2
The reason is on the program's error output.</translation>
    </message>
    <message id="Sidebar.CoreFailedNoSettings">
        <source>Sidebar.CoreFailedNoSettings</source>
        <translation>The key library could not be started, so no keys are listed.
libfido2 folder: %1
The reason is on the program's error output.</translation>
    </message>
    <message id="Sidebar.CoreFailedEmptySettingsVariable">
        <source>Sidebar.CoreFailedEmptySettingsVariable</source>
        <translation>The key library could not be started, so no keys are listed.
TAVIX_CORE_SETTINGS is set but empty, so it names no settings file.
libfido2 folder: %1
The reason is on the program's error output.</translation>
    </message>
    <message id="Status.Scanning">
        <source>Status.Scanning</source>
        <translation>Looking for keys…</translation>
    </message>
    <message id="Status.Connected">
        <source>Status.Connected</source>
        <translation>Keys connected: %1</translation>
    </message>
    <message id="Status.NoDevices">
        <source>Status.NoDevices</source>
        <translation>No keys connected</translation>
    </message>
    <message id="Status.CoreFailed">
        <source>Status.CoreFailed</source>
        <translation>Key library not started</translation>
    </message>
    <message id="Theme.Toggle">
        <source>Theme.Toggle</source>
        <translation>Switch between light and dark appearance</translation>
    </message>
    <message id="Tab.DeviceInfo">
        <source>Tab.DeviceInfo</source>
        <translation>Device Info</translation>
    </message>
    <message id="Tab.Pin">
        <source>Tab.Pin</source>
        <translation>PIN</translation>
    </message>
    <message id="Tab.Reset">
        <source>Tab.Reset</source>
        <translation>Factory Reset</translation>
    </message>
    <message id="Detail.NoSelection">
        <source>Detail.NoSelection</source>
        <translation>Select a security key in the list.</translation>
    </message>
    <message id="DeviceInfo.Path">
        <source>DeviceInfo.Path</source>
        <translation>Device path</translation>
    </message>
    <message id="DeviceInfo.Manufacturer">
        <source>DeviceInfo.Manufacturer</source>
        <translation>Manufacturer</translation>
    </message>
    <message id="DeviceInfo.HasPin">
        <source>DeviceInfo.HasPin</source>
        <translation>PIN set</translation>
    </message>
    <message id="Menu.File">
        <source>Menu.File</source>
        <translation>&amp;File</translation>
    </message>
    <message id="Menu.Help">
        <source>Menu.Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message id="Menu.Quit">
        <source>Menu.Quit</source>
        <translation>&amp;Quit</translation>
    </message>
</context>
</TS>
