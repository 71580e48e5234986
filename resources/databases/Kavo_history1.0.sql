-- Recently viewed channels, at most 20; dev_chn ("dev_id.chn_num") is the key of a row.
CREATE TABLE history (
    djLsh   INTEGER PRIMARY KEY AUTOINCREMENT,
    dev_id  INTEGER,
    chn_num INTEGER,
    time    TEXT,
    dev_chn TEXT
);
