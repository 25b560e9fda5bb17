#!/usr/bin/env python3
# Makes the capture queue's known-answer vectors with an independent implementation (pyca/cryptography, Debian
# package python3-cryptography). Its output is pasted into capture_format_test.cpp; run it again to check them.
import base64, hashlib, hmac, struct
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import serialization

LABEL = "qm.capture.desktop.v1"
CHUNK = 1048576


def raw_public(private):
    return private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


queue_private = X25519PrivateKey.from_private_bytes(bytes(range(0, 32)))
one_off_private = X25519PrivateKey.from_private_bytes(bytes(range(32, 64)))
queue_public, one_off_public = raw_public(queue_private), raw_public(one_off_private)
shared = one_off_private.exchange(X25519PublicKey.from_public_bytes(queue_public))
assert shared == queue_private.exchange(X25519PublicKey.from_public_bytes(one_off_public))

epoch = "00112233445566778899aabbccddeeff"
capture_id = "11111111-2222-4333-8444-555555555555"
small_id, small_thumb = "66666666-7777-4888-9999-aaaaaaaaaaaa", "77777777-8888-4999-aaaa-bbbbbbbbbbbb"
big_id, big_thumb = "88888888-9999-4aaa-bbbb-cccccccccccc", "99999999-aaaa-4bbb-8ccc-dddddddddddd"

# HKDF-SHA-256 written out (one expansion block), salt = one-off public key + queue public key.
prk = hmac.new(one_off_public + queue_public, shared, hashlib.sha256).digest()
key = hmac.new(prk, f"{LABEL}|{epoch}|{capture_id}".encode() + b"\x01", hashlib.sha256).digest()
aead = AESGCM(key)


def nonce(start):
    return bytes(range(start, start + 12))


def box(start, plaintext, aad):
    return nonce(start) + aead.encrypt(nonce(start), plaintext, aad.encode())


def record(start, plaintext, file_id, index, final):
    sealed = box(start, plaintext, f"{LABEL}|{epoch}|{capture_id}|{file_id}|{index}|{1 if final else 0}")
    return struct.pack(">I", len(sealed)) + sealed


manifest_aad = f"{LABEL}|{epoch}|{capture_id}|manifest"
text_manifest = '{"id":"%s","text":"hi","title":"","userId":"u1","version":1}' % capture_id

big = bytes((i * 7 + 3) & 0xFF for i in range(CHUNK + 1))
small_blob = record(0xB0, b"A", small_id, 0, True)
big_blob = record(0xC0, big[:CHUNK], big_id, 0, False) + record(0xD0, big[CHUNK:], big_id, 1, True)
files_manifest = (
    '{"files":[{"fileId":"%s","mimeType":"text/plain","name":"a.txt","size":1,"thumbnailId":"%s"},'
    '{"fileId":"%s","mimeType":"application/octet-stream","name":"big.bin","size":%d,"thumbnailId":"%s"}],'
    '"id":"%s","text":"","title":"","userId":"u1","version":2}'
) % (small_id, small_thumb, big_id, len(big), big_thumb, capture_id)

print("queue_private_b64", base64.b64encode(bytes(range(0, 32))).decode())
print("queue_public_b64 ", base64.b64encode(queue_public).decode())
print("one_off_public   ", one_off_public.hex())
print("capture_key      ", key.hex())
print("text_manifest_box", box(0xA0, text_manifest.encode(), manifest_aad).hex())
print("small_blob       ", small_blob.hex())
print("big_blob_sha256  ", hashlib.sha256(big_blob).hexdigest(), len(big_blob))
print("big_blob_tail    ", big_blob[-33:].hex())
print("files_manifest   ", files_manifest)
print("files_manifest_box", box(0xE0, files_manifest.encode(), manifest_aad).hex())
