<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>KQUpdater</name>
    <message>
        <source>Update Check</source>
        <translation>Suche nach Aktualisierungen</translation>
    </message>
</context>
</TS>
