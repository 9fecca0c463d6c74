#pragma once
// Fixed identities for the enrollment library's fuzz target and the test
// that keeps its seeds meaningful: a CA (which also signs its CertReps) and
// the requester's key and self-signed certificate, with the transaction
// identifier and sender nonce the seeds answer. Made once with the openssl
// command line (RSA 2048, valid for a century); test material only.
#include <cstddef>

namespace scepfixed {

const char* const kCaCertPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDTzCCAjegAwIBAgIUPoVIx1+qs6KGe2RlLAnTWtTJWs8wDQYJKoZIhvcNAQEL\n"
    "BQAwLjEVMBMGA1UECgwMUXVpbGxvbiBUZXN0MRUwEwYDVQQDDAxGdXp6IFNDRVAg\n"
    "Q0EwIBcNMjYxMjE0MTczODU4WhgPMjEyNjExMjAxNzM4NThaMC4xFTATBgNVBAoM\n"
    "DFF1aWxsb24gVGVzdDEVMBMGA1UEAwwMRnV6eiBTQ0VQIENBMIIBIjANBgkqhkiG\n"
    "9w0BAQEFAAOCAQ8AMIIBCgKCAQEAn2+cSGaBewKOilJYz4GueYbLvuX/AS5OPWFd\n"
    "bml2hLpSnbZdXFKkrtLxV2Y4/BcB48gERyO1EYyIx4JJtXJl/+r2vO8yThm/rk00\n"
    "PANqATDcaXt9ZJc/+JL1JQ/DJteEbAl7lhCOMOQmbN3kXpKlCvhxrXFJSIOPUy0B\n"
    "c3N9nOIZ/qc3epE6GvQhkiFslqs/zhwKNC5m83vU5/MbEUvnVAhVxG8R4D/MdnB/\n"
    "mp+yHoABJJxA+zTqqgiw7RCvx6KivegOHqo3rMf19UpDlf4nNeVzhLTbw7oCmjEh\n"
    "mlSPM4u4eS6NuC2T20fgm1pbVfsWcArEqY+acTVA6bWQImYAPwIDAQABo2MwYTAd\n"
    "BgNVHQ4EFgQUxWsupQr4joxm6BanXsFnGpjtmYQwHwYDVR0jBBgwFoAUxWsupQr4\n"
    "joxm6BanXsFnGpjtmYQwDwYDVR0TAQH/BAUwAwEB/zAOBgNVHQ8BAf8EBAMCAaYw\n"
    "DQYJKoZIhvcNAQELBQADggEBACo5hwkKmxSstebg7nRcgHbh+JDTgzAO5YITvQTb\n"
    "TEbZ3B1tEDdOxgvVIpf9AbwfDNVVKUqpPlRZ5/KyChGgSWYqWd58FoSOwX6Ksn8c\n"
    "o6fRDnngQNmHrNbWdbYsFq1gxvMQwltwZgq54VsAC1G4e/z0/5BDz5R9qZBS2rG+\n"
    "wLCTwaekSGfiP1UiUTcL9QHxHqASPcN1/abEL6Gp+5P5MYm63UIWPD8BSIHraU8y\n"
    "/OQKbSF81NhbZ5VNcUrMHNLU1en2CunQyF4NtUE8RWa1jGiZYqtczlqJO7yxSeLt\n"
    "NYEcslLmuxWK1jMNj2cUeE7rzldJC/bE+paBU9hCYAxubUk=\n"
    "-----END CERTIFICATE-----\n";

const char* const kCaKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQCfb5xIZoF7Ao6K\n"
    "UljPga55hsu+5f8BLk49YV1uaXaEulKdtl1cUqSu0vFXZjj8FwHjyARHI7URjIjH\n"
    "gkm1cmX/6va87zJOGb+uTTQ8A2oBMNxpe31klz/4kvUlD8Mm14RsCXuWEI4w5CZs\n"
    "3eRekqUK+HGtcUlIg49TLQFzc32c4hn+pzd6kToa9CGSIWyWqz/OHAo0Lmbze9Tn\n"
    "8xsRS+dUCFXEbxHgP8x2cH+an7IegAEknED7NOqqCLDtEK/HoqK96A4eqjesx/X1\n"
    "SkOV/ic15XOEtNvDugKaMSGaVI8zi7h5Lo24LZPbR+CbWltV+xZwCsSpj5pxNUDp\n"
    "tZAiZgA/AgMBAAECggEAAM08I0CtuMklr7l08DUSzZOoCdVOjeazKhSCM8Yb9vpc\n"
    "UUlySS5mRGwvAzD+mXIUeBY0p+WZ4yztJVEJ9reIrwXppGjH+Hmxq52sAEJ8mm2L\n"
    "+DoSEYEXBpwCvFhuIDhU7vjn6l1KgAu78a/rvH1d4M/05bJhuAy+U0bG3EAmk8rS\n"
    "+UmXdpox9MpYYcWhpxZ0v+XiLqf/wxl3e8mHjECIuDeK5xen9U6Xh1tu++fLNa7P\n"
    "FsTavs0iSbnBwlaOf2DrKxObif67vnqgn8A4PW4mKjFcqKDgYV5KBwkDK9WSzgEt\n"
    "MgAYLxdzjCjs+eCqUIx2HU5S8M6i1gIfnNIOumkstQKBgQDS1BWnEHvifsiwYlc+\n"
    "Jx0ezNnvgXswj1pZJgqe2sroH6O1nkFQtsHOYZPRLlUE7jcrMcOYN+BzS2OGXf59\n"
    "dTjQFki7c5AZ58MQ2HosBKT0S3JCQ1VK6NHhSXSmTvarjvPpYEvUBIa0mX/f0J/i\n"
    "cVyg3Jx6vH47t2J0HMO0m+rfnQKBgQDBmKebt8alem62BvqikUmt0xLaeItmsXRk\n"
    "Nry6/fzO65jBCw8+v6nJwlT/yx05kvpDdG56XuoiyY6qmtvDlRq7Lg5+dHqa6Abj\n"
    "pSlJUUNdipj519hhrte1HdB6Red0WsAdfHV+rMDpdaB6LjO/rMlZAWixQkL+JVB0\n"
    "QHpxgPQOiwKBgQC9UewbuMa2rolDMxwK2Q7iUKxH0eswwRotweZ5nhnldjwJZJJc\n"
    "i7Dfxmn5xvRb2Bq8dBSjhVHN1t4JlDBqsrAQ1GH9ypmVWbSmVO7oxkbmhTWWYWaf\n"
    "PRDzkIXqri/+AQHxCSMuwd3BIbJd5rccnhXC8jimUsu8jkIf6JCph/XTVQKBgAdO\n"
    "JFz65VMPOKhDwSdrRhV6FocJ73Czl4nEiwCfXu/L8hquuSeMAfMsExsH5hVrF2h+\n"
    "N0EE3d7sLib/6vUJZlXT2hYpfQrlYIUskU9D8r/P4A/ldjPRbjBWbKyAgMhiOEek\n"
    "j6Z1DF6C4shZf/hmo75pEDNIJdEDRXLtj/FChXMbAoGBAMuinXjfF0CMfY59Ynmb\n"
    "7H6uGTRY67jMkcZ3Weq4+WFVzvv3zAw+q+oFwQ5hrcq6xfEUqfU2nW+pwADrp27u\n"
    "ISFyp4hRjiP7x9r+lXNwlOkMucytTEBsI7aU3X3WFbpRozQ2PJ12nDzqJeBvCvEh\n"
    "zhkH/vpEV6sm2RAVYzP7Cz0B\n"
    "-----END PRIVATE KEY-----\n";

const char* const kClientCertPem =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIDPTCCAiWgAwIBAgIUfgDnaQeptr8BVARh97Jt+fagVQgwDQYJKoZIhvcNAQEL\n"
    "BQAwLTEVMBMGA1UECgwMUXVpbGxvbiBUZXN0MRQwEgYDVQQDDAtmdXp6LmNsaWVu\n"
    "dDAgFw0yNjEyMTQxNzM4NThaGA8yMTI2MTEyMDE3Mzg1OFowLTEVMBMGA1UECgwM\n"
    "UXVpbGxvbiBUZXN0MRQwEgYDVQQDDAtmdXp6LmNsaWVudDCCASIwDQYJKoZIhvcN\n"
    "AQEBBQADggEPADCCAQoCggEBAJ2NNERkWxm8Y1VnsvJDI2dEFaXcQWGD2ZWSQ9Hr\n"
    "4CkPd3M5taApG+sfuIHXSDKa1djIcGILBlaRYbIKlrXHPLd6329fHYss4E4F+7SV\n"
    "VZz00bK068aegSEApLu1ZgXxPVWoYPZFu1zjjr6hDAYr44+0B21T4giv3UDR2C0j\n"
    "7sw3JQGYl6exLlJxwqsTVHkiU2UKexHIeGFstKXVso9TljvoPuAD2Saj1E3bM6y+\n"
    "xBfOL8UBd/Eqs8o92nwDQxOzKPckYwshYRbhEUgDF+XI/Q7H29VyFbmrDArEmbs8\n"
    "D9N8TQGrIhCL3/WyL+wkGX2iGP8nideDActxrwj+1vSqveUCAwEAAaNTMFEwHQYD\n"
    "VR0OBBYEFCJirCUbTVqJg32gl4ktddQjuSvzMB8GA1UdIwQYMBaAFCJirCUbTVqJ\n"
    "g32gl4ktddQjuSvzMA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADggEB\n"
    "ABMC4lbNY+17j6e576WW6S05iRyLYHM3y0iEcBGvqsb1Vt1a3KYLOF2kjb+/J5H/\n"
    "VgDsCtH+DvbUrE5aS2zWB9+6X8S6JmfN3PHuq6tfi+Ytxr9hWlimfn9z525Bjr/i\n"
    "plYzRF/EATqdMNxEs5QC5IxgU88s+b7RVnRWQmp82YecHfOU9/KolQ1LDhebBAjz\n"
    "p6WPDTZlTAPpN9pPQ+Er9KDXbUmFB7Xbm1xHN96qxyk2oYOeVtzw1wdiow6sqTin\n"
    "zSQjDNa+05MPnwLh+XRQ2xcsBIcqqcNPrf6hi2uhd/2k1bSBaW6VFOpDb1Q6byGf\n"
    "mbZ6nNmfG5OCZi277aO9pIU=\n"
    "-----END CERTIFICATE-----\n";

const char* const kClientKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQCdjTREZFsZvGNV\n"
    "Z7LyQyNnRBWl3EFhg9mVkkPR6+ApD3dzObWgKRvrH7iB10gymtXYyHBiCwZWkWGy\n"
    "Cpa1xzy3et9vXx2LLOBOBfu0lVWc9NGytOvGnoEhAKS7tWYF8T1VqGD2Rbtc446+\n"
    "oQwGK+OPtAdtU+IIr91A0dgtI+7MNyUBmJensS5SccKrE1R5IlNlCnsRyHhhbLSl\n"
    "1bKPU5Y76D7gA9kmo9RN2zOsvsQXzi/FAXfxKrPKPdp8A0MTsyj3JGMLIWEW4RFI\n"
    "AxflyP0Ox9vVchW5qwwKxJm7PA/TfE0BqyIQi9/1si/sJBl9ohj/J4nXgwHLca8I\n"
    "/tb0qr3lAgMBAAECggEADYzZ7HHnJej+cBd5m/1rO5Pu+rNdSipBWexY+eJ8BnwG\n"
    "jXnupYYzmP7C6yPdWUDY2Iqwo7YIBwT87oebm6m1jqA6PEVlcJVc+0jnc4oOcW/a\n"
    "4zBNQOlb+L8p69z3l9Y+LLJNGJE5woztt3Z5ZsR6j17v7payz4V0lYEWwxcekCCh\n"
    "TNHcAZtHHwxJ1IJoK0PlMDmoHO40J++XJJGqK5Vn3dEOKcfwGwaoa3dL17/6Fmur\n"
    "fyxsLZ9KPKvRwCgOd8cvuofprM9AIywVNfaEcAS2HjIekpR6BrXvEyT/2oywwgKE\n"
    "DPh5RAEUUo6AYatrliDIGO+4CAjPZGixJrc1U/0jcQKBgQDeMFIbn9mS0z1a3hz9\n"
    "3EmsVB0MP2ZlW0datZwtTKAslRWSU/wAicK2QRMrfe+ymigLHbXiJraEJNje/Ae3\n"
    "DBIYCOhEiryxmp3wKzgRhwiz4MGtSVaHQO7fnQ+YHLr8wRu67hYbRTssfz4qzzr7\n"
    "IXeb2rJSitel4qMEVTZAWAWuCQKBgQC1htmrlci4+zNdy4skpRBn1qPiqDh3nn2B\n"
    "LCmucZGrUPxqD+Xg4W0fImQBxtrLKlFIbW+hmPjb9vaNLhotC4czO/Y2CnIKdjBa\n"
    "rZN7naA8sah+loGVdSBI/jl90CrEDsEJRv6XLgnyfz/nw9TrJhQtoLsGfG8R0oDL\n"
    "YoljB8+H/QKBgQCBm2Q58vvCtvAiUlBNETP0jzhGjbEYTK+JzUhl8D2649gqfE0S\n"
    "r0licQFSrGqnH19eZJ1VZ0muOaQ8Jn4Fm8fuNzvtx5QccdnRYBSbvM4px2CSyaXs\n"
    "zcbJr9+J1rCIgcjAOOOyUqca5LqJ1EpOdY5E3sSIe68hd9upyl8UF4RwqQKBgACH\n"
    "bxT378jSOpkYYcRukriqwHmFofx/QsBgn5J5lEIaj1HD0Biyr326vO3gZXzYF7qN\n"
    "Txj6eCcz9g39R2hAM1mr4BDSQPjU1Vk+TkK699+VaPdNev0zhS+RRhuewrElldxw\n"
    "D4fjQ3Yodsg3IuS4jLCBWmovbKdxpJxzIhFe0XUFAoGAc+yMFwUV/WOdm7u9tVAU\n"
    "Hw0VWx7AGnJlRYKqXmuTh/KFW/yB7SN1T/zsztP0g9c6WEkDLhd2HGWs6wey106Y\n"
    "1vrwus9e00Suu3wXzYIy4hh82WAT1hFDJtw7XI1nxhDXEqfr9ix9/ishfBf75FBz\n"
    "3gQJrC/S2DPSmpTue/guTu0=\n"
    "-----END PRIVATE KEY-----\n";

const char* const kTransactionId = "4F5A1C0B9E2D7A6B3C8D1E0F2A4B6C8D0E1F3A5B";
const unsigned char kSenderNonce[16] = {0x51, 0x75, 0x69, 0x6C, 0x6C, 0x6F, 0x6E, 0x20,
                                        0x66, 0x75, 0x7A, 0x7A, 0x20, 0x6E, 0x6F, 0x6E};

}  // namespace scepfixed
