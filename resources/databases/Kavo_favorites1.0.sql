-- Favourites: groups of devices, groups of channels, devices in groups, channels in groups.
CREATE TABLE dev_favorites (
    djLsh     INTEGER PRIMARY KEY AUTOINCREMENT,
    name      TEXT,
    parent_id INTEGER
);
CREATE TABLE chn_favorites (
    djLsh     INTEGER PRIMARY KEY AUTOINCREMENT,
    name      TEXT,
    parent_id INTEGER
);
CREATE TABLE dev_list (
    djLsh  INTEGER PRIMARY KEY AUTOINCREMENT,
    dev_id INTEGER,
    fav_id INTEGER
);
-- One read takes these columns by position: keep their order.
CREATE TABLE chn_list (
    djLsh        INTEGER PRIMARY KEY AUTOINCREMENT,
    dev_id       INTEGER,
    selectChnNum INTEGER,
    fav_id       INTEGER
);
