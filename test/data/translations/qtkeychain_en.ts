<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QKeychain::Job</name>
    <message>
        <source>No keychain service available</source>
        <translation>No keyring service available</translation>
    </message>
</context>
</TS>
