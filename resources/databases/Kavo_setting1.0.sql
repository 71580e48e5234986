-- The settings switches: one row, rewritten in place.
CREATE TABLE Setting (
    monitorAudio INTEGER,
    alarmAudio   INTEGER,
    alarmContent INTEGER,
    remote       INTEGER,
    stream       INTEGER,
    push         INTEGER,
    saveAlbum    INTEGER
);
-- First state: sound on, alarm sound and alarm list on, keypad vibration on, main stream.
INSERT INTO Setting VALUES (1, 1, 1, 1, 0, 0, 0);
