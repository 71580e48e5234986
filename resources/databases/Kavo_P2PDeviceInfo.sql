-- Device list of the cloud account.
CREATE TABLE DeviceInfo (
    djLsh     INTEGER PRIMARY KEY AUTOINCREMENT,
    p2p       TEXT,
    pushtype  TEXT,
    devname   TEXT,
    uuid      TEXT,
    IP        TEXT,
    domain    TEXT,
    userName  TEXT,
    passwd    TEXT,
    port      TEXT,
    chnNum    TEXT,
    online    TEXT,
    photoPath TEXT,
    remark    TEXT
);
