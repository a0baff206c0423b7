// The supported models, listed once. Each row: the name of its read operation type (before
// "CatalogReadOperation"), profile id, display name, short name, the reader of its catalog,
// whether the model was verified on hardware, the family it is listed under (the photo is an iPod
// of the 4th generation), its generation within the family, and its picture among the
// application's images. The profile table (device_profile.cpp) and the read
// operation types with their registry (read_operation.hpp) are both expanded from this list, in
// this order, which is the order users see.
#pragma once

#define LUMENOR_DEVICE_PROFILES(X)                                                                 \
    X(IPodA1059, "apple.ipod-a1059", "iPod (4th generation) \u2014 A1059", "4th gen", iTunesDB,    \
      true, "iPod", 4, "early.svg")                                                                \
    X(IPod5G, "apple.ipod-a1136", "iPod (5th generation with video) \u2014 A1136", "5th gen",      \
      iTunesDB, true, "iPod", 5, "classic_dark.svg")                                               \
    X(IPodClassicA1238, "apple.ipod-classic-a1238", "iPod classic (7th generation) \u2014 A1238",  \
      "classic", iTunesDB, true, "iPod classic", 7, "classic.svg")                                 \
    X(Nano2G, "apple.ipod-nano-a1199", "iPod nano (2nd generation) \u2014 A1199", "nano 2nd gen",  \
      iTunesDB, true, "iPod nano", 2, "nano.svg")                                                  \
    X(Nano3G, "apple.ipod-nano-a1236", "iPod nano (3rd generation) \u2014 A1236", "nano 3rd gen",  \
      iTunesDB, true, "iPod nano", 3, "nano.svg")                                                  \
    X(Nano4G, "apple.ipod-nano-a1285", "iPod nano (4th generation) \u2014 A1285", "nano 4th gen",  \
      iTunesDB, true, "iPod nano", 4, "nano.svg")                                                  \
    X(Nano7G, "apple.ipod-nano-a1446", "iPod nano (7th generation) \u2014 A1446", "nano 7th gen",  \
      nano7G, true, "iPod nano", 7, "nano_touch.svg")                                              \
    X(Shuffle1G, "apple.ipod-shuffle-1g", "iPod shuffle (1st generation)", "shuffle 1st gen",      \
      iTunesDB, true, "iPod shuffle", 1, "shuffle_stick.svg")                                      \
    X(IPod1G, "apple.ipod-1g", "iPod (1st generation)", "1st gen", iTunesDB, false, "iPod", 1,     \
      "early.svg")                                                                                 \
    X(IPod2G, "apple.ipod-2g", "iPod (2nd generation)", "2nd gen", iTunesDB, false, "iPod", 2,     \
      "early.svg")                                                                                 \
    X(IPod3G, "apple.ipod-3g", "iPod (3rd generation)", "3rd gen", iTunesDB, false, "iPod", 3,     \
      "early.svg")                                                                                 \
    X(Mini1G, "apple.ipod-mini-1g", "iPod mini (1st generation)", "mini 1st gen", iTunesDB, false, \
      "iPod mini", 1, "mini.svg")                                                                  \
    X(Mini2G, "apple.ipod-mini-2g", "iPod mini (2nd generation)", "mini 2nd gen", iTunesDB, false, \
      "iPod mini", 2, "mini.svg")                                                                  \
    X(Photo, "apple.ipod-photo", "iPod photo (4th generation)", "photo", iTunesDB, false, "iPod",  \
      4, "classic.svg")                                                                            \
    X(Nano1G, "apple.ipod-nano-a1137", "iPod nano (1st generation) \u2014 A1137", "nano 1st gen",  \
      iTunesDB, false, "iPod nano", 1, "nano.svg")                                                 \
    X(Nano5G, "apple.ipod-nano-a1320", "iPod nano (5th generation) \u2014 A1320", "nano 5th gen",  \
      iTunesDB, false, "iPod nano", 5, "nano.svg")                                                 \
    X(Shuffle2G, "apple.ipod-shuffle-2g", "iPod shuffle (2nd generation)", "shuffle 2nd gen",      \
      iTunesDB, false, "iPod shuffle", 2, "shuffle_clip.svg")                                      \
    X(Shuffle3G, "apple.ipod-shuffle-3g", "iPod shuffle (3rd generation)", "shuffle 3rd gen",      \
      iTunesDB, false, "iPod shuffle", 3, "shuffle_stick.svg")                                     \
    X(Shuffle4G, "apple.ipod-shuffle-4g", "iPod shuffle (4th generation)", "shuffle 4th gen",      \
      iTunesDB, false, "iPod shuffle", 4, "shuffle_clip.svg")
