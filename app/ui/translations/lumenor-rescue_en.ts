<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>lumenor::ui::RescueReceiptView</name>
    <message numerus="yes">
        <source>%Ln album covers saved</source>
        <translation>
            <numerusform>%Ln album cover saved</numerusform>
            <numerusform>%Ln album covers saved</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln photos saved in Photos</source>
        <translation>
            <numerusform>%Ln photo saved in Photos</numerusform>
            <numerusform>%Ln photos saved in Photos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln voice memos saved in Recordings</source>
        <translation>
            <numerusform>%Ln voice memo saved in Recordings</numerusform>
            <numerusform>%Ln voice memos saved in Recordings</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln notes, contacts and calendars saved</source>
        <translation>
            <numerusform>%Ln note, contact or calendar saved</numerusform>
            <numerusform>%Ln notes, contacts and calendars saved</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>listening history of %Ln tracks saved in History</source>
        <translation>
            <numerusform>listening history of %Ln track saved in History</numerusform>
            <numerusform>listening history of %Ln tracks saved in History</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>ratings and play counts written into %Ln copies</source>
        <translation>
            <numerusform>ratings and play counts written into %Ln copy</numerusform>
            <numerusform>ratings and play counts written into %Ln copies</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln copies could not take them (their format)</source>
        <translation>
            <numerusform>%Ln copy could not take them (its format)</numerusform>
            <numerusform>%Ln copies could not take them (their format)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln items already at the destination</source>
        <translation>
            <numerusform>%Ln item already at the destination</numerusform>
            <numerusform>%Ln items already at the destination</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln items not yet copied</source>
        <translation>
            <numerusform>%Ln item not yet copied</numerusform>
            <numerusform>%Ln items not yet copied</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln tracks were lost with the damaged database; reading the files&apos; own tags may find them</source>
        <translation>
            <numerusform>%Ln track was lost with the damaged database; reading the files&apos; own tags may find it</numerusform>
            <numerusform>%Ln tracks were lost with the damaged database; reading the files&apos; own tags may find them</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln items could not be read</source>
        <translation>
            <numerusform>%Ln item could not be read</numerusform>
            <numerusform>%Ln items could not be read</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln items were missing on the device</source>
        <translation>
            <numerusform>%Ln item was missing on the device</numerusform>
            <numerusform>%Ln items were missing on the device</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>lumenor::ui::Texts</name>
    <message numerus="yes">
        <source>%Ln songs</source>
        <translation>
            <numerusform>%Ln song</numerusform>
            <numerusform>%Ln songs</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln videos</source>
        <translation>
            <numerusform>%Ln video</numerusform>
            <numerusform>%Ln videos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln audiobooks</source>
        <translation>
            <numerusform>%Ln audiobook</numerusform>
            <numerusform>%Ln audiobooks</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln podcast episodes</source>
        <translation>
            <numerusform>%Ln podcast episode</numerusform>
            <numerusform>%Ln podcast episodes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln items</source>
        <translation>
            <numerusform>%Ln item</numerusform>
            <numerusform>%Ln items</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln items could not be read</source>
        <translation>
            <numerusform>%Ln item could not be read</numerusform>
            <numerusform>%Ln items could not be read</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Read from the files&apos; own tags: %Ln files.</source>
        <translation>
            <numerusform>Read from the files&apos; own tags: %Ln file.</numerusform>
            <numerusform>Read from the files&apos; own tags: %Ln files.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The iPod&apos;s database is damaged: %1 of %Ln tracks could be read.</source>
        <translation>
            <numerusform>The iPod&apos;s database is damaged: %1 of %Ln track could be read.</numerusform>
            <numerusform>The iPod&apos;s database is damaged: %1 of %Ln tracks could be read.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln bytes</source>
        <translation>
            <numerusform>%Ln byte</numerusform>
            <numerusform>%Ln bytes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>about %Ln minutes left</source>
        <translation>
            <numerusform>about %Ln minute left</numerusform>
            <numerusform>about %Ln minutes left</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln hours</source>
        <translation>
            <numerusform>%Ln hour</numerusform>
            <numerusform>%Ln hours</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln minutes</source>
        <translation>
            <numerusform>%Ln minute</numerusform>
            <numerusform>%Ln minutes</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>lumenor::ui::TrackTableModel</name>
    <message numerus="yes">
        <source>%n star(s)</source>
        <translation>
            <numerusform>%n star</numerusform>
            <numerusform>%n stars</numerusform>
        </translation>
    </message>
</context>
</TS>
