#!/bin/sh
# Makes the throwaway certificates of the TLS tests in the directory given (EC P-256 keys):
#   ca.pem                  the test authority: the CA file the client is given
#   good.pem, good.key      for 127.0.0.1 and localhost, from the test authority
#   otherhost.pem, .key     for mail.example.net only, from the test authority
#   expired.pem, .key       for 127.0.0.1 and localhost, from the test authority, valid in January 2020
#   selfsigned.pem, .key    for 127.0.0.1 and localhost, its own issuer
#   untrusted.pem, .key     for 127.0.0.1 and localhost, from an authority the client is not given
#   notyet.pem, .key        as good, valid from 2090 on
#   cnonly.pem, .key        CN localhost and no subjectAltName, from the test authority
#   weakkey.pem, .key       as good, with an RSA key of 1024 bits
#   sha1.pem, .key          as good, signed with SHA-1
#   clientonly.pem, .key    as good, but for client use only (extendedKeyUsage clientAuth)
set -eu
cd "$1"

cat > ca.cnf <<'CNF'
[ca]
default_ca = signer
[signer]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
[any_name]
commonName = supplied
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = $ENV::SAN
[server_nosan]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
[client_only]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = clientAuth
subjectAltName = $ENV::SAN
[authority]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[req]
distinguished_name = dn
[dn]
CNF
# Every reading of the file needs SAN; the server certificates set their own.
export SAN=DNS:unused
: > index.txt
echo 1000 > serial

key() {
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"
}

# authority NAME SUBJECT
authority() {
    key "$1"
    openssl req -config ca.cnf -x509 -new -key "$1.key" -out "$1.pem" -days 30 -subj "/CN=$2" \
        -extensions authority
}

# server NAME CN SAN SIGNER [START END]
server() {
    key "$1"
    openssl req -config ca.cnf -new -key "$1.key" -out "$1.csr" -subj "/CN=$2"
    dates="-days 30"
    [ $# -ge 6 ] && dates="-startdate $5 -enddate $6"
    # shellcheck disable=SC2086
    SAN="$3" openssl ca -batch -notext -config ca.cnf -cert "$4.pem" -keyfile "$4.key" \
        -extensions server $dates -in "$1.csr" -out "$1.pem" 2> /dev/null
}

here="IP:127.0.0.1,DNS:localhost"
authority ca "Quillpod Test CA"
authority rogue "Unknown Test CA"
server good 127.0.0.1 "$here" ca
server otherhost mail.example.net "DNS:mail.example.net" ca
server expired 127.0.0.1 "$here" ca 20200101000000Z 20200201000000Z
server untrusted 127.0.0.1 "$here" rogue
key selfsigned
SAN="$here" openssl req -config ca.cnf -x509 -new -key selfsigned.key -out selfsigned.pem -days 30 \
    -subj "/CN=127.0.0.1" -extensions server
server notyet 127.0.0.1 "$here" ca 20900101000000Z 20900201000000Z

# variant NAME EXTENSIONS DIGEST [KEYBITS [CN]]: for 127.0.0.1 (the subject CN=127.0.0.1 or CN)
# from the test authority, with an RSA key of KEYBITS when given.
variant() {
    if [ "${4:-}" != "" ]; then
        openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$4" -out "$1.key" 2> /dev/null
    else
        key "$1"
    fi
    openssl req -config ca.cnf -new -key "$1.key" -out "$1.csr" -subj "/CN=${5:-127.0.0.1}"
    SAN="$here" openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -days 30 \
        -extensions "$2" -md "$3" -in "$1.csr" -out "$1.pem" 2> /dev/null
}
variant cnonly server_nosan sha256 "" localhost
variant weakkey server sha256 1024
variant sha1 server sha1
variant clientonly client_only sha256
