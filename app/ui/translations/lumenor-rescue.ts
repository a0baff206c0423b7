<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>LumenorRescueApp</name>
    <message>
        <source>Use the Rescue Map?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 lies beside the image. If ddrescue wrote it, it says which parts of the disk were never read: tracks touching them are then reported as unreadable instead of being copied with zeros.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lumenor Rescue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop copying?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The files copied so far are kept, and the receipt lists them.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop Copying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep Copying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extract stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extract complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copying stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 rescued</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue Map Not Used</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose &amp;iPod…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Disk &amp;Image…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose &amp;Destination…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About Lumenor Rescue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About Lumenor Rescue</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::About</name>
    <message>
        <source>Lumenor Rescue %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copies music, video, audiobooks and podcasts off an old iPod, reading the device&apos;s own database. The iPod is only ever read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free software under the GNU General Public License, version 3 or later (GPL-3.0-or-later).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Licenses</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::CarefulImageDialog</name>
    <message>
        <source>Reading the partition map…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the file system…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the database…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the tracks…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading artwork, photos, voice memos and notes…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the rest of the disk…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Going back for what could not be read…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trying the bad spots again…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Careful Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Careful image progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save the Careful Image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disk images (*.img)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Opening the iPod&apos;s disk…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Your password may be asked for: the disk is opened read-only, for this image alone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · %1 could not be read yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · about %1 min left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>What was read is kept in %1. Make a Careful Image again with the same file to go on from there.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image made, with parts that could not be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of the %2 a rescue needs could not be read, in: %3. The rescue now reads the image, never the disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Image made</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All %1 a rescue needs were read into %2. The rescue now reads the image, never the disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The image could not be made</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::ControlsBlock</name>
    <message>
        <source>Connected iPods</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>iPod volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No volume selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose iPod…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A 7th-generation nano is recognised by its database. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>* Not hardware-verified. Learn more…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No folder selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read Catalog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read What Can Be Read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep every track and playlist entry of the damaged database that still checks out</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read the Files&apos; Own Tags</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Leave the database aside and name each music file by its own tags; playlists are not kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod&apos;s database is damaged or unreadable, so its library cannot be listed as a whole. Its music files may still be intact. You can read what can still be read of the database, or leave the database aside and name each file from its own tags (playlists are then lost).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod&apos;s database is gone, but its music folder is still there. Each file can be named from its own tags (playlists are lost).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>model not recognised</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · recognised as %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the iPod %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::ExtractReceiptSheet</name>
    <message>
        <source>Extract complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extract stopped</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::FolderPicker</name>
    <message>
        <source>Enclosing Folder (Alt+Up)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enclosing Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Location</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Places</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Home</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Files and folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 — not responding</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for it to answer…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>It does not answer; it is left alone.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This folder does not answer. It is left alone; choose another.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This folder cannot be read: %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not responding: %1. It is left alone; the rest can be chosen as usual.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name of the new folder:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Making “%1”…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder was not made: %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::Help</name>
    <message>
        <source>Lumenor Rescue Help</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::ModelChooser</name>
    <message>
        <source>iPod model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the iPod model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (not hardware-verified)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::RescueHomeView</name>
    <message>
        <source>iPod models</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy music and video off an iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not hardware-verified</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not hardware-verified: learn more</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Music</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Videos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audiobooks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Podcasts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Playlists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Photos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recordings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue Entire Device…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy everything on the iPod into the destination (Ctrl+R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy music and video off an iPod</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading the on-device database.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copying files into the destination folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod&apos;s catalog was read. Browse it here, then rescue everything or extract a selection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose the iPod volume and model. The list is the device database, not a folder scan.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 music</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 videos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 audiobooks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 podcasts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 playlists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 photos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 voice memos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading catalog…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::RescueReceiptView</name>
    <message>
        <source>Show in Files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No file manager could be opened. The rescued files are in:
%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (damaged copy kept at %1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Track %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (no file named in the database)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln album covers saved</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln photos saved in Photos</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln voice memos saved in Recordings</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln notes, contacts and calendars saved</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>no listening history to save</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>listening history of %Ln tracks saved in History</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>a library file for other music players in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>ratings and play counts written into %Ln copies</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln copies could not take them (their format)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Everything was already there</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing could be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln items already at the destination</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>%1 rescued</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Details</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Shows the system&apos;s own account of why it stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln items not yet copied</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln tracks were lost with the damaged database; reading the files&apos; own tags may find them</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Not saved: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln items could not be read</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Copy List</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod&apos;s disk may be failing. Before trying again, make a careful image of it on another disk: it reads what the rescue needs once, and the rescue then reads the image, never the disk.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Make a Careful Image…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod&apos;s disk may be failing. Before trying again, make a careful image of it on another disk with this command in a terminal, then open the image with File ▸ Open Disk Image… and rescue from it:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Command that copies the iPod&apos;s disk to an image</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Command</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln items were missing on the device</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Saved to</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::RescueReviewSheet</name>
    <message>
        <source>Not selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue entire device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue copies every file the device database points at into Music, Videos, Audiobooks, and Podcasts folders, then writes an .m3u for each playlist. Files already at the destination are left in place.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Device name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Model</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>iPod volume</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue complete</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rescue stopped</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 items, %2 playlists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Everything is already at the destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About %1 to copy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · %1 free at the destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This rescue needs about %1, but the destination has only %2 free. Choose another destination, or make room there.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopping…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Keep damaged copies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>When a file stays unreadable, keep what can be read of it (the rest zero-filled) in a Damaged folder at the destination.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also save album covers</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write each album&apos;s cover from the iPod&apos;s own artwork into its folder as cover.jpg, where the folder has no cover.jpg or folder.jpg yet.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also save the photos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write the iPod&apos;s photos into a Photos folder, one folder per album: each picture&apos;s original where the iPod keeps it, else its largest copy on the iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also save the voice memos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy the voice memos recorded into the iPod to a Recordings folder, as they are.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also save notes, contacts and calendars</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy the Notes, Contacts and Calendars folders of the iPod as they are.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also save the listening history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save ratings, play counts and the plays since the last sync in a History folder: a table for any spreadsheet, and a scrobbler log that Last.fm and ListenBrainz import.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write ratings and play counts into the copies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Put each song&apos;s rating and play count in its own tags (MP3 and AAC files), so that the next music player finds them. The music itself is not changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Also write a library file for other music players</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Write iTunes Library.xml beside the folders: the tracks with their ratings, play counts and dates, and the playlists, for MusicBee, Rekordbox, Traktor, Mixxx or the Music app to import.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::Texts</name>
    <message>
        <source>Preparing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Already at destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing on device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Writing playlists</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retrying</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln songs</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln videos</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln audiobooks</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln podcast episodes</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln items</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>%1 and %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 already at destination</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 missing on device</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln items could not be read</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>%1 playlists written</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>Read from the files&apos; own tags: %Ln files.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The iPod&apos;s database is damaged: %1 of %Ln tracks could be read.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Retrying %1 (%2 of %3)…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (%1%)</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln bytes</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>less than a minute left</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>about %Ln minutes left</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%Ln hours</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>about %1 left</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln minutes</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>about %1 %2 left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> · %1/s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extract</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extract (%1)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::TrackBrowser</name>
    <message>
        <source>Individual items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No items yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose an iPod volume and model to read the on-device catalog.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The device database opened and contained no tracks.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search titles, artists and albums (Ctrl+F)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Search the tracks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clear the search</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Tracks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cover of the selected track</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy progress</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stop copying (Escape); the files copied so far are kept</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No cover</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extract %1 Items</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Extract</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select All</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 of %2 shown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stopping…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>lumenor::ui::TrackTableModel</name>
    <message>
        <source>Untitled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unreadable: the damaged database no longer says where this file is.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing on the iPod: the database names a file that is not there.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n star(s)</source>
        <translation type="unfinished">
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Place unknown</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing on the iPod</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Title</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Artist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Album</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Track</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Disc</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Kind</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Rating</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Plays</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Last Played</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Copies music, video, audiobooks and podcasts off an iPod.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The iPod&apos;s volume (or a folder inside it) to open.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
